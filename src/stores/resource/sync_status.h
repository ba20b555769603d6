#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ferrymark/platform/date_time.h"
#include "stores/memory/item_data.h"
#include "stores/resource/backend.h"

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

class SyncStatus {
 public:
  // The status a text holds; empty when the text is not one this class wrote (a lost or
  // damaged status only costs seeing other programs' changes by their times alone, once).
  static SyncStatus Parse(std::string_view text);
  std::string Text() const;

  const StatusEntry* Find(const Place& place) const;
  void Set(const Place& place, StatusEntry entry);
  void Erase(const Place& place);
  // Sets the entry of a place by its KeyOf; nullopt erases it. Whether that changed the status.
  bool Apply(const std::string& key, std::optional<StatusEntry> entry);
  std::size_t Size() const { return entries_.size(); }
  // Calls visit(key) for every entry's KeyOf.
  template <typename Visit>
  void ForEachKey(Visit&& visit) const {
    for (const auto& entry : entries_) visit(entry.first);
  }

  friend bool operator==(const SyncStatus&, const SyncStatus&) = default;

 private:
  std::unordered_map<std::string, StatusEntry> entries_;  // by KeyOf(place)
};

// A place as one text, unique across the store's collections.
std::string KeyOf(const Place& place);

// Linking user properties as one text, "CVTaskID=12,CVCreatedDate=3411..." (an integer's value,
// a date's seconds, a yes/no's 0 or 1), and back; an empty list for a text that does not read.
std::string EncodedLinkProperties(const std::vector<memory::UserPropertyData>& properties);
std::vector<memory::UserPropertyData> DecodedLinkProperties(std::string_view text);

}  // namespace ferrymark::stores::resource
