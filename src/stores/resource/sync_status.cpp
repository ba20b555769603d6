#include "stores/resource/sync_status.h"

#include <algorithm>
#include <charconv>
#include <vector>

#include "ferrymark/outlook/linked_properties.h"

namespace ferrymark::stores::resource {
namespace {

constexpr std::string_view kHeader = "ferrymark-sync-status 1\n";

// Names and tags may hold anything a file name or an ETag may: the separators are escaped.
std::string Escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '%':
        out += "%25";
        break;
      case '\t':
        out += "%09";
        break;
      case '\n':
        out += "%0A";
        break;
      case '\r':
        out += "%0D";
        break;
      default:
        out += c;
    }
  }
  return out;
}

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

std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  for (std::size_t tab = line.find('\t'); tab != std::string_view::npos;
       tab = line.find('\t', start)) {
    fields.push_back(line.substr(start, tab - start));
    start = tab + 1;
  }
  fields.push_back(line.substr(start));
  return fields;
}

template <typename Number>
std::optional<Number> NumberOf(std::string_view text) {
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

}  // namespace

std::string KeyOf(const Place& place) {
  return (place.collection == memory::ItemKind::Task ? 't' : 'a') + place.name;
}

// One line an entry: the key, the tag, the modification time in seconds, the linked task or "-",
// the linking user properties or "-".
SyncStatus SyncStatus::Parse(std::string_view text) {
  SyncStatus status;
  if (!text.starts_with(kHeader)) return status;
  text.remove_prefix(kHeader.size());
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) return {};  // cut short
    const std::vector<std::string_view> fields = Fields(text.substr(0, end));
    text.remove_prefix(end + 1);
    if (fields.size() != 5) return {};
    auto key = Unescaped(fields[0]);
    auto tag = Unescaped(fields[1]);
    const auto modified = NumberOf<std::int64_t>(fields[2]);
    std::optional<std::int64_t> linked;
    if (fields[3] != "-") {
      linked = NumberOf<std::int64_t>(fields[3]);
      if (!linked) return {};
    }
    if (!key || key->size() < 2 || (key->front() != 't' && key->front() != 'a') || !tag ||
        !modified) {
      return {};
    }
    // The linking properties are read when an item needs them back (DecodedLinkProperties).
    status.entries_[std::move(*key)] =
        StatusEntry{std::move(*tag), DateTime::FromSeconds(*modified), linked,
                    fields[4] == "-" ? std::string() : std::string(fields[4])};
  }
  return status;
}

std::string SyncStatus::Text() const {
  // In order of places, so that the same status is always the same text.
  std::vector<const std::pair<const std::string, StatusEntry>*> sorted;
  sorted.reserve(entries_.size());
  for (const auto& entry : entries_) sorted.push_back(&entry);
  std::sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->first < b->first; });
  std::string text(kHeader);
  for (const auto* entry : sorted) {
    const StatusEntry& status = entry->second;
    text += Escaped(entry->first) + '\t' + Escaped(status.tag) + '\t' +
            std::to_string(status.modified.Seconds()) + '\t' +
            (status.linkedTask ? std::to_string(*status.linkedTask) : std::string("-")) + '\t' +
            (status.linkProperties.empty() ? std::string("-") : status.linkProperties) + '\n';
  }
  return text;
}

const StatusEntry* SyncStatus::Find(const Place& place) const {
  const auto found = entries_.find(KeyOf(place));
  return found == entries_.end() ? nullptr : &found->second;
}

void SyncStatus::Set(const Place& place, StatusEntry entry) {
  entries_[KeyOf(place)] = std::move(entry);
}

void SyncStatus::Erase(const Place& place) {
  entries_.erase(KeyOf(place));
}

std::string EncodedLinkProperties(const std::vector<memory::UserPropertyData>& properties) {
  std::string text;
  for (const memory::UserPropertyData& property : properties) {
    std::int64_t number = 0;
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
    const std::size_t comma = std::min(text.find(','), text.size());
    const std::string_view one = text.substr(0, comma);
    text.remove_prefix(std::min(comma + 1, text.size()));
    const std::size_t equals = one.find('=');
    if (equals == std::string_view::npos) return {};
    const auto number = NumberOf<std::int64_t>(one.substr(equals + 1));
    const auto linked =
        std::find_if(outlook::kLinkedProperties.begin(), outlook::kLinkedProperties.end(),
                     [&](const auto& property) { return property.name == one.substr(0, equals); });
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

bool SyncStatus::Apply(const std::string& key, std::optional<StatusEntry> entry) {
  if (!entry) return entries_.erase(key) > 0;
  const auto [known, added] = entries_.try_emplace(key, std::move(*entry));
  if (added) return true;
  if (known->second == *entry) return false;
  known->second = std::move(*entry);
  return true;
}

}  // namespace ferrymark::stores::resource
