/*
 * Keeps the agreed entries as one line-based text plus an index of where lines and fields lie, so
 * lookups cut fields out of that text on demand. Parse checks a text and indexes it; the Builder
 * makes text and index together. Changes go through Merge, which walks the sorted lines beside the
 * sorted changes, and Measured, Write and With differ in what they do with the entries it hands
 * them. Lookups and merging both rely on lines_ being in order of unescaped key.
 */
#include "stores/resource/sync_status.h"

#include <algorithm>
#include <charconv>
#include <vector>

#include "ferrymark/outlook/linked_properties.h"

namespace ferrymark::stores::resource {
namespace {

constexpr std::string_view kHeader = "ferrymark-sync-status 1\n";

// Names and tags may hold anything a file name or an ETag may: the separators are escaped.
// Appends the text escaped; whether it held anything to escape.
bool AppendEscaped(std::string& out, std::string_view text) {
  // Runs of plain bytes are copied whole, and `plain` is where the uncopied run starts. For "a%b"
  // the loop appends "a" and "%25" and sets plain to 2; the append after it adds "b".
  bool escaped = false;
  std::size_t plain = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char* code = nullptr;
    switch (text[i]) {
      // The percent sign is escaped too, or a name that really holds "%09" would come back with a
      // tab.
      case '%':
        code = "%25";
        break;
      case '\t':
        code = "%09";
        break;
      case '\n':
        code = "%0A";
        break;
      case '\r':
        code = "%0D";
        break;
      default:
        continue;
    }
    out.append(text.substr(plain, i - plain));
    out.append(code);
    plain = i + 1;
    escaped = true;
  }
  out.append(text.substr(plain));
  return escaped;
}

// Has to agree with AppendEscaped: an escaped byte becomes three, so it adds two to its own one.
std::size_t EscapedSize(std::string_view text) {
  std::size_t size = text.size();
  for (const char c : text) {
    if (c == '%' || c == '\t' || c == '\n' || c == '\r') size += 2;
  }
  return size;
}

// Takes just the four codes AppendEscaped writes, so "%0a" in lower case gives nullopt, and Parse
// then gives up the whole text.
std::optional<std::string> Unescaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    const std::string_view code = text.substr(i + 1, 2);
    if (code == "25") {
      out += '%';
    } else if (code == "09") {
      out += '\t';
    } else if (code == "0A") {
      out += '\n';
    } else if (code == "0D") {
      out += '\r';
    } else {
      return std::nullopt;
    }
    i += 2;
  }
  return out;
}

// The number must take up the whole text: "12x" stops at the x, and an empty or out-of-range text
// is an error, so these give nullopt.
template <typename Number>
std::optional<Number> NumberOf(std::string_view text) {
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// Appends a number as text.
void AppendNumber(std::string& out, std::int64_t number) {
  char digits[24];
  out.append(digits, std::to_chars(digits, digits + sizeof digits, number).ptr);
}

std::size_t NumberSize(std::int64_t number) {
  char digits[24];
  return static_cast<std::size_t>(std::to_chars(digits, digits + sizeof digits, number).ptr -
                                  digits);
}

}  // namespace

std::string KeyOf(const Place& place) {
  return (place.collection == memory::ItemKind::Task ? 't' : 'a') + place.name;
}

// The key views place.name, so it must not outlive the place it was made from.
StatusKey StatusKeyOf(const Place& place) {
  return {place.collection == memory::ItemKind::Task ? 't' : 'a', place.name};
}

// Needs a non-empty text, since front() on an empty one is undefined; Parse refuses keys shorter
// than two characters before it compares lines.
StatusKey StatusKeyOf(std::string_view key) {
  return {key.front(), key.substr(1)};
}

// One line an entry: the key, the tag, the modification time in seconds, the linked task or "-",
// the linking user properties or "-". The lines are in order of key.
class SyncStatus::Builder {
 public:
  // `size`: the text's size, as LineSize adds it up from the header's; `lines`: its lines.
  Builder(std::size_t size, std::size_t lines) {
    status_.lines_.reserve(lines);
    text_.reserve(size);
    text_ = kHeader;
  }

  // Adds up what AppendLine writes, and has to change with it. Collection 't', name "a", tag "x",
  // 5 seconds and no link give "ta", "x", "5", "-", "-" with four tabs and a newline: 11 bytes.
  static std::size_t LineSize(StatusKey key, const AgreedEntry& entry) {
    return 1 + EscapedSize(key.name) + 1 + EscapedSize(entry.tag) + 1 +
           NumberSize(entry.modified.Seconds()) + 1 +
           (entry.linkedTask ? NumberSize(*entry.linkedTask) : 1) + 1 +
           (entry.linkProperties.empty() ? 1 : entry.linkProperties.size()) + 1;
  }

  void Add(StatusKey key, const AgreedEntry& entry) {
    Line line;
    line.at = text_.size();
    const auto [keyEscaped, tagEscaped] = AppendLine(text_, key, entry, line);
    // The unescaped copy keeps the collection letter in front, because KeyText hands back the
    // whole key and KeyOfLine splits it again.
    if (keyEscaped) {
      line.unescapedKey = static_cast<std::int32_t>(status_.unescaped_.size());
      status_.unescaped_.push_back(key.collection + std::string(key.name));
    }
    if (tagEscaped) {
      line.unescapedTag = static_cast<std::int32_t>(status_.unescaped_.size());
      status_.unescaped_.emplace_back(entry.tag);
    }
    status_.lines_.push_back(line);
  }

  // Appends the entry's line and notes where its fields end; whether its key and its tag held
  // anything to escape.
  static std::pair<bool, bool> AppendLine(std::string& text, StatusKey key,
                                          const AgreedEntry& entry, Line& line) {
    // Ends are counted from the line's start and point at the separator itself, so the next field
    // starts one past them.
    const std::size_t at = text.size();
    const auto here = [&] { return static_cast<std::uint32_t>(text.size() - at); };
    text += key.collection;
    const bool keyEscaped = AppendEscaped(text, key.name);
    line.keyEnd = here();
    text += '\t';
    const bool tagEscaped = AppendEscaped(text, entry.tag);
    line.tagEnd = here();
    text += '\t';
    AppendNumber(text, entry.modified.Seconds());
    line.modifiedEnd = here();
    text += '\t';
    if (entry.linkedTask) {
      AppendNumber(text, *entry.linkedTask);
    } else {
      text += '-';
    }
    line.linkedEnd = here();
    text += '\t';
    // Written unescaped, so the properties text must hold no tab or newline, or Parse would split
    // the line in the wrong places.
    text += entry.linkProperties.empty() ? std::string_view("-") : entry.linkProperties;
    line.end = here();
    text += '\n';
    return {keyEscaped, tagEscaped};
  }

  // Moving the text leaves the index valid, because the lines hold offsets and not pointers.
  SyncStatus Done() && {
    status_.text_ = SharedText(std::move(text_));
    return std::move(status_);
  }

 private:
  SyncStatus status_;
  std::string text_;  // the status's, until Done
};

SyncStatus SyncStatus::Parse(SharedText text) {
  SyncStatus status;
  if (!text.View().starts_with(kHeader)) return status;
  // Moved in first, so that the views taken below are into bytes the status itself keeps alive.
  status.text_ = std::move(text);
  const std::string_view all = status.text_.View();
  for (std::size_t at = kHeader.size(); at < all.size();) {
    const std::size_t newline = all.find('\n', at);
    if (newline == std::string_view::npos) return {};  // cut short
    const std::string_view text = all.substr(at, newline - at);
    // Five fields: four tabs.
    std::uint32_t ends[5];
    std::size_t field = 0;
    // Notes the tab after each of the first four fields and the line's end for the fifth. The line
    // "ta", "x", "5", "-", "-" gives the ends 2, 4, 6, 8 and 10, so its tag is the bytes from 3 up
    // to 4.
    for (std::size_t from = 0;; ++field) {
      const std::size_t tab = text.find('\t', from);
      if (field == 4) {
        if (tab != std::string_view::npos) return {};
        ends[field] = static_cast<std::uint32_t>(text.size());
        break;
      }
      if (tab == std::string_view::npos) return {};
      ends[field] = static_cast<std::uint32_t>(tab);
      from = tab + 1;
    }
    Line line{at, ends[0], ends[1], ends[2], ends[3], ends[4]};
    const std::string_view key = text.substr(0, ends[0]);
    const std::string_view tag = text.substr(ends[0] + 1, ends[1] - ends[0] - 1);
    std::string_view plainKey = key;
    if (key.find('%') != std::string_view::npos) {
      auto unescaped = Unescaped(key);
      if (!unescaped) return {};
      line.unescapedKey = static_cast<std::int32_t>(status.unescaped_.size());
      status.unescaped_.push_back(std::move(*unescaped));
      plainKey = status.unescaped_.back();
    }
    // A letter and at least one character of name. This has to come before the tag is unescaped,
    // as that push_back may move the string plainKey views.
    if (plainKey.size() < 2 || (plainKey.front() != 't' && plainKey.front() != 'a')) return {};
    if (tag.find('%') != std::string_view::npos) {
      auto unescaped = Unescaped(tag);
      if (!unescaped) return {};
      line.unescapedTag = static_cast<std::int32_t>(status.unescaped_.size());
      status.unescaped_.push_back(std::move(*unescaped));
    }
    // The numbers are parsed here just to check them; EntryOfLine parses the time again and
    // dereferences it without a test.
    if (!NumberOf<std::int64_t>(text.substr(ends[1] + 1, ends[2] - ends[1] - 1))) return {};
    const std::string_view linked = text.substr(ends[2] + 1, ends[3] - ends[2] - 1);
    if (linked != "-" && !NumberOf<std::int64_t>(linked)) return {};
    status.lines_.push_back(line);
    at = newline + 1;
  }
  // Written in order of key, each once; a text written otherwise counts its last line of a key.
  const auto byKey = [&](const Line& a, const Line& b) {
    return status.KeyOfLine(a) < status.KeyOfLine(b);
  };
  // Looks for neighbours that do not strictly rise, which catches both wrong order and duplicates;
  // a text in order skips the sort.
  if (std::adjacent_find(status.lines_.begin(), status.lines_.end(), [&](const Line& a,
                                                                          const Line& b) {
        return !byKey(a, b);
      }) != status.lines_.end()) {
    // Stable, so lines of one key stay in text order and the last of a run is the later one. Lines
    // b, a, a' become a, a', b, and the loop keeps a' and b.
    std::stable_sort(status.lines_.begin(), status.lines_.end(), byKey);
    std::vector<Line> last;
    last.reserve(status.lines_.size());
    for (std::size_t i = 0; i < status.lines_.size(); ++i) {
      if (i + 1 < status.lines_.size() &&
          status.KeyOfLine(status.lines_[i]) == status.KeyOfLine(status.lines_[i + 1])) {
        continue;
      }
      last.push_back(status.lines_[i]);
    }
    status.lines_ = std::move(last);
  }
  return status;
}

// Gives the key without escapes, and lines are ordered by that form: a name starting with a tab
// sorts before one starting with a space, though its written "%09" would sort after.
std::string_view SyncStatus::KeyText(const Line& line) const {
  if (line.unescapedKey >= 0) return unescaped_[static_cast<std::size_t>(line.unescapedKey)];
  return Field(line, 0, line.keyEnd);
}

StatusKey SyncStatus::KeyOfLine(const Line& line) const {
  return StatusKeyOf(KeyText(line));
}

AgreedEntry SyncStatus::EntryOfLine(const Line& line) const {
  AgreedEntry entry;
  entry.tag = line.unescapedTag >= 0 ? std::string_view(unescaped_[static_cast<std::size_t>(
                                           line.unescapedTag)])
                                     : Field(line, line.keyEnd + 1, line.tagEnd);
  // Checked as the text was read.
  entry.modified =
      DateTime::FromSeconds(*NumberOf<std::int64_t>(Field(line, line.tagEnd + 1, line.modifiedEnd)));
  const std::string_view linked = Field(line, line.modifiedEnd + 1, line.linkedEnd);
  if (linked != "-") entry.linkedTask = NumberOf<std::int64_t>(linked);
  const std::string_view properties = Field(line, line.linkedEnd + 1, line.end);
  if (properties != "-") entry.linkProperties = properties;
  return entry;
}

// Tries the line after the last one found before searching. With lines a1 and a3, finding a1 sets
// next_ to 1; asking for a2 fails and leaves next_ alone, so a3 is then hit at once. Even a const
// lookup writes next_, so lookups from several threads need a lock.
const SyncStatus::Line* SyncStatus::Locate(StatusKey key) const {
  if (next_ < lines_.size() && KeyOfLine(lines_[next_]) == key) return &lines_[next_++];
  const auto found = std::lower_bound(
      lines_.begin(), lines_.end(), key,
      [&](const Line& line, const StatusKey& key) { return KeyOfLine(line) < key; });
  if (found == lines_.end() || KeyOfLine(*found) != key) return nullptr;
  next_ = static_cast<std::size_t>(found - lines_.begin()) + 1;
  return &*found;
}

std::optional<AgreedEntry> SyncStatus::Find(StatusKey key) const {
  const Line* line = Locate(key);
  if (line == nullptr) return std::nullopt;
  return EntryOfLine(*line);
}

std::optional<AgreedEntry> SyncStatus::Find(const Place& place) const {
  return Find(StatusKeyOf(place));
}

// With lines a1 and a3 and a change of a2, keepTo visits a1 and stops at a3, a2 is visited as new,
// and the final keepTo visits a3. A change out of order would find its line already passed and be
// taken for a new key.
template <typename Visit>
void SyncStatus::Merge(const std::vector<Change>& changes, const EntryOfChange& entryOf,
                       const Visit& visit) const {
  std::size_t line = 0;
  const auto keepTo = [&](const StatusKey* key) {
    for (; line < lines_.size() && (key == nullptr || KeyOfLine(lines_[line]) < *key); ++line) {
      const AgreedEntry kept = EntryOfLine(lines_[line]);
      visit(KeyOfLine(lines_[line]), &kept, false);
    }
  };
  for (const Change& change : changes) {
    keepTo(&change.key);
    std::optional<AgreedEntry> before;
    if (line < lines_.size() && KeyOfLine(lines_[line]) == change.key) {
      // Stepping past the line keeps a later keepTo from visiting the old entry as well.
      before = EntryOfLine(lines_[line++]);
    }
    const std::optional<StatusEntry> after = entryOf(change);
    if (!after) {
      // Removing a key that had no line does not count as a change.
      visit(change.key, nullptr, before.has_value());
      continue;
    }
    // Views the strings in `after`, so a visitor has to use the entry during the call and not keep
    // it.
    const AgreedEntry now(*after);
    visit(change.key, &now, !before || *before != now);
  }
  keepTo(nullptr);
}

SyncStatus::Measure SyncStatus::Measured(const std::vector<Change>& changes,
                                         const EntryOfChange& entryOf) const {
  Measure measure;
  measure.size = kHeader.size();
  Merge(changes, entryOf, [&](StatusKey key, const AgreedEntry* entry, bool changed) {
    if (entry != nullptr) {
      measure.size += Builder::LineSize(key, *entry);
      ++measure.lines;
    }
    measure.changed |= changed;
  });
  return measure;
}

void SyncStatus::Write(const std::vector<Change>& changes, const EntryOfChange& entryOf,
                       const std::function<void(std::string_view)>& put) const {
  put(kHeader);
  // One buffer serves all the lines, so the view given to `put` holds only until `put` returns.
  std::string text;
  Merge(changes, entryOf, [&](StatusKey key, const AgreedEntry* entry, bool) {
    if (entry == nullptr) return;
    text.clear();
    Line line;
    Builder::AppendLine(text, key, *entry, line);
    put(text);
  });
}

std::optional<SyncStatus> SyncStatus::With(const std::vector<Change>& changes,
                                           const EntryOfChange& entryOf,
                                           bool evenUnchanged) const {
  // entryOf is asked about a change here and again in the merge below, so it has to give the same
  // entry both times.
  const Measure measure = Measured(changes, entryOf);
  if (!measure.changed && !evenUnchanged) return std::nullopt;
  Builder builder(measure.size, measure.lines);
  Merge(changes, entryOf, [&](StatusKey key, const AgreedEntry* entry, bool) {
    if (entry != nullptr) builder.Add(key, *entry);
  });
  return std::move(builder).Done();
}

std::string EncodedLinkProperties(const std::vector<memory::UserPropertyData>& properties) {
  std::string text;
  for (const memory::UserPropertyData& property : properties) {
    std::int64_t number = 0;
    // A value that holds a date is written as seconds whatever the property's type; in the last
    // branch a fraction is cut off, so 2.5 becomes 2.
    if (const DateTime* date = property.value.AsDate()) {
      number = date->Seconds();
    } else if (property.type == outlook::olYesNo) {
      number = property.value.ToBool() ? 1 : 0;
    } else {
      number = static_cast<std::int64_t>(property.value.ToDouble());
    }
    text += (text.empty() ? "" : ",") + property.name + "=" + std::to_string(number);
  }
  return text;
}

// Each name's type is the one the linking properties have.
std::vector<memory::UserPropertyData> DecodedLinkProperties(std::string_view text) {
  std::vector<memory::UserPropertyData> properties;
  while (!text.empty()) {
    // The last piece has no comma, so both minimums stop at the end: for "A=1" remove_prefix takes
    // 3, where 4 would be undefined.
    const std::size_t comma = std::min(text.find(','), text.size());
    const std::string_view one = text.substr(0, comma);
    text.remove_prefix(std::min(comma + 1, text.size()));
    const std::size_t equals = one.find('=');
    if (equals == std::string_view::npos) return {};
    const auto number = NumberOf<std::int64_t>(one.substr(equals + 1));
    const auto linked =
        std::find_if(outlook::kLinkedProperties.begin(), outlook::kLinkedProperties.end(),
                     [&](const auto& property) { return property.name == one.substr(0, equals); });
    // One unreadable number or unknown name gives up the whole list, including properties already
    // decoded.
    if (!number || linked == outlook::kLinkedProperties.end()) return {};
    Variant value;
    if (linked->type == outlook::olDateTime) {
      value = DateTime::FromSeconds(*number);
    } else if (linked->type == outlook::olYesNo) {
      value = *number != 0;
    } else {
      value = static_cast<std::int32_t>(*number);
    }
    properties.push_back({std::string(linked->name), linked->type, std::move(value)});
  }
  return properties;
}

}  // namespace ferrymark::stores::resource
