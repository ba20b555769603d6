#include "stores/ical/content_lines.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <optional>
#include <set>

#include "ferrymark/platform/error.h"
#include "stores/ical/ical.h"
#include "stores/ical/mapping.h"

namespace ferrymark::stores::ical {
namespace {

struct BufferFree {
  void operator()(char* buffer) const { icalmemory_free_buffer(buffer); }
};

std::string Upper(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return upper;
}

std::string_view ComponentName(memory::ItemKind kind) {
  return kind == memory::ItemKind::Task ? "VTODO" : "VEVENT";
}

// One content line of a file: its bytes as written (folded lines and line ends included), and
// its name and value unfolded.
struct ContentLine {
  std::string_view raw;
  std::string name;
  std::string value;       // what follows the name's parameters, in upper case, for BEGIN and END
  std::string exactValue;  // the same as written
};

std::string_view WithoutLineEnd(std::string_view line) {
  if (line.ends_with('\n')) line.remove_suffix(1);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

ContentLine Parsed(std::string_view raw) {
  // Unfolded: every following physical line loses its line end and its leading blank.
  std::string unfolded;
  std::size_t start = 0;
  while (start < raw.size()) {
    const std::size_t end = std::min(raw.find('\n', start), raw.size() - 1) + 1;
    std::string_view physical = WithoutLineEnd(raw.substr(start, end - start));
    if (start != 0) physical.remove_prefix(1);
    unfolded += physical;
    start = end;
  }
  const std::size_t nameEnd = std::min(unfolded.find_first_of(";:"), unfolded.size());
  ContentLine line{raw, Upper(std::string_view(unfolded).substr(0, nameEnd)), {}, {}};
  if (const std::size_t colon = unfolded.find(':'); colon != std::string::npos) {
    std::string_view value = std::string_view(unfolded).substr(colon + 1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    line.exactValue = value;
    line.value = Upper(value);
  }
  return line;
}

std::vector<ContentLine> ContentLines(std::string_view text) {
  std::vector<ContentLine> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = start;
    // A content line goes on over every physical line that starts with a blank.
    do {
      end = std::min(text.find('\n', end), text.size() - 1) + 1;
    } while (end < text.size() && (text[end] == ' ' || text[end] == '\t'));
    lines.push_back(Parsed(text.substr(start, end - start)));
    start = end;
  }
  return lines;
}

// A kept line as its writer left it, but for its line ends: iCalendar's lines end in CR LF, and
// a text that came through an XML parser, or from a program that writes bare LF, would otherwise
// be saved with the two mixed.
void AppendWithCrlf(std::string& out, std::string_view raw) {
  std::size_t start = 0;
  while (start < raw.size()) {
    const std::size_t end = std::min(raw.find('\n', start), raw.size() - 1) + 1;
    out += WithoutLineEnd(raw.substr(start, end - start));
    out += "\r\n";
    start = end;
  }
}

// Where the item stands among the lines.
struct ItemPlace {
  std::vector<std::size_t> properties;  // its own property lines
  std::size_t afterProperties = 0;      // the line before which properties new to it go
};

std::optional<ItemPlace> FindItem(const std::vector<ContentLine>& lines, memory::ItemKind kind) {
  const std::string_view wanted = ComponentName(kind);
  int depth = 0;
  bool inCalendar = false;
  std::optional<ItemPlace> candidate;
  bool candidateIsOverride = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const ContentLine& line = lines[i];
    if (line.name == "BEGIN") {
      if (depth == 0 && !inCalendar && line.value == "VCALENDAR") inCalendar = true;
      if (inCalendar && depth == 1 && line.value == wanted) {
        candidate = ItemPlace{};
        candidateIsOverride = false;
      }
      if (inCalendar && depth == 2 && candidate && candidate->afterProperties == 0) {
        candidate->afterProperties = i;
      }
      if (inCalendar) ++depth;
      continue;
    }
    if (line.name == "END") {
      if (!inCalendar) continue;
      --depth;
      if (depth == 1 && candidate) {
        if (candidate->afterProperties == 0) candidate->afterProperties = i;
        if (!candidateIsOverride) return candidate;
        candidate.reset();
      }
      if (depth <= 0) return std::nullopt;
      continue;
    }
    // libical takes a property after a component inside the item as the item's too.
    if (inCalendar && depth == 2 && candidate) {
      if (line.name == "RECURRENCE-ID") candidateIsOverride = true;
      candidate->properties.push_back(i);
    }
  }
  return std::nullopt;
}

}  // namespace

std::string WithoutOverrides(std::string_view text, memory::ItemKind kind, std::string_view uid) {
  const std::vector<ContentLine> lines = ContentLines(text);
  std::vector<bool> dropped(lines.size(), false);
  int depth = 0;
  bool inCalendar = false;
  std::optional<std::size_t> begin;  // the line that opened the component under way
  bool isOverride = false;
  bool ofUid = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const ContentLine& line = lines[i];
    if (line.name == "BEGIN") {
      if (depth == 0 && !inCalendar && line.value == "VCALENDAR") inCalendar = true;
      if (inCalendar && depth == 1 && line.value == ComponentName(kind)) {
        begin = i;
        isOverride = ofUid = false;
      }
      if (inCalendar) ++depth;
    } else if (line.name == "END" && inCalendar) {
      --depth;
      if (depth == 1 && begin) {
        if (isOverride && ofUid) std::fill(dropped.begin() + *begin, dropped.begin() + i + 1, true);
        begin.reset();
      }
      if (depth <= 0) break;  // only the first calendar holds the item
    } else if (inCalendar && depth == 2 && begin) {
      if (line.name == "RECURRENCE-ID") isOverride = true;
      if (line.name == "UID") ofUid = line.exactValue == uid;
    }
  }
  std::string kept;
  kept.reserve(text.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!dropped[i]) AppendWithCrlf(kept, lines[i].raw);
  }
  return kept;
}

std::string KeptText(std::string_view text, memory::ItemKind kind, const PropertyLines& before,
                     icalcomponent* item) {
  const PropertyLines after = ItemPropertyLines(item);
  std::string rewritten = RewriteItemLines(text, kind, before, after);
  const auto again = ical::ParseText(rewritten);
  icalcomponent* itemAgain = ItemComponent(again.get(), kind);
  // Properties of different names may stand in another order; that changes nothing they say.
  if (itemAgain == nullptr || ItemPropertyLines(itemAgain).lines != after.lines) {
    throw Error("the item's lines, written among the others of its file, would read otherwise");
  }
  return rewritten;
}

PropertyLines ItemPropertyLines(icalcomponent* item) {
  PropertyLines found;
  for (icalproperty* property = icalcomponent_get_first_property(item, ICAL_ANY_PROPERTY);
       property != nullptr; property = icalcomponent_get_next_property(item, ICAL_ANY_PROPERTY)) {
    // The name from libical's tables, or the X- name as written: asking libical for the name
    // itself costs a buffer of its own.
    const icalproperty_kind kind = icalproperty_isa(property);
    const char* name = kind == ICAL_X_PROPERTY
                           ? icalproperty_get_x_name(property)
                           : icalproperty_kind_to_string(kind);
    const std::string key = Upper(name != nullptr ? name : "");
    const std::unique_ptr<char, BufferFree> text(icalproperty_as_ical_string_r(property));
    auto [place, added] = found.lines.try_emplace(key);
    if (added) found.names.push_back(key);
    place->second.emplace_back(text ? text.get() : "");
  }
  return found;
}

std::string RewriteItemLines(std::string_view text, memory::ItemKind kind,
                             const PropertyLines& before, const PropertyLines& after) {
  const std::vector<ContentLine> lines = ContentLines(text);
  const auto item = FindItem(lines, kind);
  if (!item) throw Error("its text holds no item where the store read one");

  std::set<std::string> changed;
  static const std::vector<std::string> kNone;
  const auto linesOf = [](const PropertyLines& of, const std::string& name) -> const auto& {
    const auto found = of.lines.find(name);
    return found == of.lines.end() ? kNone : found->second;
  };
  for (const auto* side : {&before, &after}) {
    for (const std::string& name : side->names) {
      if (linesOf(before, name) != linesOf(after, name)) changed.insert(name);
    }
  }

  // Each changed name's new lines go where its first line stood; a name the item did not have
  // goes after the item's other properties.
  std::map<std::size_t, std::vector<std::string>> insertAt;
  std::set<std::size_t> dropped;
  for (const std::string& name : after.names) {
    if (!changed.contains(name)) continue;
    const auto first =
        std::find_if(item->properties.begin(), item->properties.end(),
                     [&](std::size_t index) { return lines[index].name == name; });
    insertAt[first != item->properties.end() ? *first : item->afterProperties].push_back(name);
  }
  for (const std::size_t index : item->properties) {
    if (changed.contains(lines[index].name)) dropped.insert(index);
  }

  std::string rewritten;
  rewritten.reserve(text.size() + 256);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (const auto names = insertAt.find(i); names != insertAt.end()) {
      for (const std::string& name : names->second) {
        for (const std::string& line : linesOf(after, name)) rewritten += line;
      }
    }
    if (!dropped.contains(i)) AppendWithCrlf(rewritten, lines[i].raw);
  }
  return rewritten;
}

}  // namespace ferrymark::stores::ical
