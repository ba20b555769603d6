#pragma once

#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ferrymark/platform/date_time.h"
#include "stores/memory/item_data.h"
#include "stores/resource/backend.h"
#include "stores/resource/shared_text.h"

// What the store last agreed with each of its resources: the tag the resource had and what its
// item was then. Another program's change is a tag that differs from it, whatever the item's
// LAST-MODIFIED says. It moves only once the store's own work on a resource is done, and is
// kept between passes as one small text.
namespace ferrymark::stores::resource {

struct StatusEntry {
  std::string tag;
  // The item's modification time as its text stated it then.
  DateTime modified;
  // The host task it was linked to, where it was, and its linking user properties then, as
  // EncodedLinkProperties gives them.
  std::optional<std::int64_t> linkedTask;
  std::string linkProperties;

  friend bool operator==(const StatusEntry&, const StatusEntry&) = default;
};

// An entry as a status holds it, its texts viewed where the status keeps them: valid while that
// status (or StatusEntry) lives unchanged.
struct AgreedEntry {
  std::string_view tag;
  DateTime modified;
  std::optional<std::int64_t> linkedTask;
  std::string_view linkProperties;

  AgreedEntry() = default;
  AgreedEntry(std::string_view tag, DateTime modified, std::optional<std::int64_t> linkedTask,
              std::string_view linkProperties)
      : tag(tag), modified(modified), linkedTask(linkedTask), linkProperties(linkProperties) {}
  explicit AgreedEntry(const StatusEntry& entry)
      : AgreedEntry(entry.tag, entry.modified, entry.linkedTask, entry.linkProperties) {}

  friend bool operator==(const AgreedEntry&, const AgreedEntry&) = default;
};

// A place's key in a status: the collection's letter as KeyOf starts ('t' or 'a'), and the name.
// Keys order as their KeyOf texts do.
struct StatusKey {
  char collection = 't';
  std::string_view name;

  friend auto operator<=>(const StatusKey&, const StatusKey&) = default;
  friend bool operator==(const StatusKey&, const StatusKey&) = default;
};

// The status is kept as the text it is written as, one line an entry in order of key, with an
// index of its lines: reading a large store's status costs one look at each line, and a new
// status is written as one text, never held as entries beside it.
class SyncStatus {
 public:
  // The status a text holds; empty when the text is not one this class wrote (a lost or
  // damaged status only costs seeing other programs' changes by their times alone, once).
  static SyncStatus Parse(SharedText text);
  static SyncStatus Parse(std::string text) { return Parse(SharedText(std::move(text))); }
  static SyncStatus Parse(std::string_view text) { return Parse(std::string(text)); }
  static SyncStatus Parse(const char* text) { return Parse(std::string(text)); }
  // The text it is kept as.
  std::string_view Text() const { return text_.View(); }

  std::optional<AgreedEntry> Find(const Place& place) const;
  std::optional<AgreedEntry> Find(StatusKey key) const;
  std::size_t Size() const { return lines_.size(); }
  // Calls visit(key) for every entry's KeyOf, in order.
  template <typename Visit>
  void ForEachKey(Visit&& visit) const {
    for (const Line& line : lines_) visit(KeyText(line));
  }

  // One change of a key; `source` is the caller's, to tell it the entry.
  struct Change {
    StatusKey key;
    std::size_t source = 0;
  };
  // The entry a change gives its key, or nullopt where it removes it.
  using EntryOfChange = std::function<std::optional<StatusEntry>(const Change&)>;
  // The changes below are each key's once, in order of key. Each change's entry is asked for as
  // its line is written, so that the changes need not be held as entries beside the new text.

  // What the changes make of this status: whether they change it, and its new text's size.
  struct Measure {
    bool changed = false;
    std::size_t size = 0;
    std::size_t lines = 0;
  };
  Measure Measured(const std::vector<Change>& changes, const EntryOfChange& entryOf) const;
  // The text of this status with the changes made, handed to `put` a line at a time.
  void Write(const std::vector<Change>& changes, const EntryOfChange& entryOf,
             const std::function<void(std::string_view)>& put) const;
  // This status with the changes made; nullopt when they leave it as it is (unless
  // `evenUnchanged`).
  std::optional<SyncStatus> With(const std::vector<Change>& changes, const EntryOfChange& entryOf,
                                 bool evenUnchanged) const;

 private:
  // A line of text_: where it starts and where each of its fields ends (at its tab, then at its
  // newline), from its start; a key or tag that holds escapes is kept unescaped in unescaped_.
  struct Line {
    std::size_t at = 0;
    std::uint32_t keyEnd = 0;
    std::uint32_t tagEnd = 0;
    std::uint32_t modifiedEnd = 0;
    std::uint32_t linkedEnd = 0;
    std::uint32_t end = 0;
    std::int32_t unescapedKey = -1;
    std::int32_t unescapedTag = -1;
  };
  class Builder;
  // Calls visit(key, entry, changed) for every entry of this status with the changes made, in
  // order of key, and for every key removed (entry null).
  template <typename Visit>
  void Merge(const std::vector<Change>& changes, const EntryOfChange& entryOf,
             const Visit& visit) const;

  std::string_view Field(const Line& line, std::uint32_t from, std::uint32_t to) const {
    return text_.View().substr(line.at + from, to - from);
  }
  std::string_view KeyText(const Line& line) const;
  StatusKey KeyOfLine(const Line& line) const;
  AgreedEntry EntryOfLine(const Line& line) const;
  const Line* Locate(StatusKey key) const;

  SharedText text_;
  std::vector<Line> lines_;  // in order of key
  std::vector<std::string> unescaped_;
  // Where the last lookup ended: a load asks for its resources in order of name.
  mutable std::size_t next_ = 0;
};

// A place as one text, unique across the store's collections.
std::string KeyOf(const Place& place);
StatusKey StatusKeyOf(const Place& place);
// The key a KeyOf text stands for; it views the text.
StatusKey StatusKeyOf(std::string_view key);

// Linking user properties as one text, "CVTaskID=12,CVCreatedDate=3411..." (an integer's value,
// a date's seconds, a yes/no's 0 or 1), and back; an empty list for a text that does not read.
std::string EncodedLinkProperties(const std::vector<memory::UserPropertyData>& properties);
std::vector<memory::UserPropertyData> DecodedLinkProperties(std::string_view text);

}  // namespace ferrymark::stores::resource
