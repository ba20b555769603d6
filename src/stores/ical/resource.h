#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ferrymark/platform/date_time.h"
#include "ferrymark/platform/locale.h"
#include "stores/memory/item_data.h"

// An item's iCalendar resource (a file of the folder store, a resource of a CalDAV collection)
// as the stores read and save it; what differs between them is only where the text lives.
namespace ferrymark::stores::ical {

struct ResourceItem {
  memory::ItemData data;
  std::optional<std::uint64_t> order;  // its place in its folder, when it states one
  // The item's UID when the resource holds exactly what the store writes for a new resource of
  // this item, UID and place, and nothing else: a save may then write it anew as a new
  // resource, with nothing of another program's to keep.
  std::optional<std::string> ownUid;
};

// The item of that kind the resource holds; nullopt when it holds none (another program's
// resource, left as it is). `resourceTime` stands in for a modification time the item does not
// state. Given the locale the store writes with, it also tells whether the resource is all the
// store's own writing (ownUid). Throws ferrymark::Error with the reason when the text or a value
// cannot be read.
std::optional<ResourceItem> ReadResource(std::string_view text, memory::ItemKind kind,
                                         DateTime resourceTime,
                                         const Locale* writingLocale = nullptr);

// The text of a new resource holding the item under that UID and place, all the store's own.
std::string NewResourceText(const memory::ItemData& item, std::string_view uid,
                            std::optional<std::uint64_t> order, const Locale& locale);

// Where a saved item goes in its resource.
struct ResourceSave {
  // The resource's text now; nullopt for a new resource.
  std::optional<std::string> before;
  DateTime resourceTime;
  // The place to state, for an item that states none yet.
  std::optional<std::uint64_t> order;
  // The UID for a new resource, or an item without one.
  std::string uid;
};

// The resource's text with the item saved into it: another program's resource changes only in
// the lines of the item's properties that the save changed; a new one is all the store's own.
// Throws ferrymark::Error with the reason when the text would not read back as the item.
std::string SavedResource(const ResourceSave& where, const memory::ItemData& saved,
                          const Locale& locale);

// Loaded items in their folder's order: those that state a place by it, then the others
// (another program's) in the order given, each given the next place after the last one used.
struct FolderPlace {
  std::size_t index;  // into the items given
  std::uint64_t order;
  bool stated;
};
std::vector<FolderPlace> FolderPlaces(const std::vector<std::optional<std::uint64_t>>& orders,
                                      std::uint64_t& lastOrder);

// The host task an item is linked to, as the pass links it: its CVTaskID rounded down; none
// without one.
std::optional<std::int64_t> LinkedTaskId(const memory::ItemData& item);

// The name of a new item's resource on a server, from what links it ("ferrymark-task-12"), so
// that two passes (two machines) making the item of one host task meet at the same name; the UID
// for an item linked to no task.
std::string ResourceName(const memory::ItemData& item, const std::string& uid);
// How ResourceName begins the names of the store's own resources of a kind.
std::string_view OwnNamePrefix(memory::ItemKind kind);
// The host task a resource's name (a file name or a URL ending in it) gives, as ResourceName
// names them with ".ics": none for any other name.
std::optional<std::int64_t> LinkedTaskOfName(std::string_view name, memory::ItemKind kind);
// The item's linking user properties (CVTaskID and the others the pass writes).
std::vector<memory::UserPropertyData> LinkProperties(const memory::ItemData& item);
// Links an item that lost its linking user properties (another client rewrote it without its X-
// lines) to the host task again: CVTaskID from `task`, the others as `agreed` has them. Those
// `agreed` lacks get a value of their type; false then, since the item no longer says what they
// were.
bool Relink(memory::ItemData& item, std::int64_t task,
            const std::vector<memory::UserPropertyData>& agreed);

// An item as a store loaded it, and whether another program changed its resource since the
// store last read or wrote it (by its tag: the ETag, the file's stamp).
struct LoadedItem {
  memory::ItemData* data;
  bool changedElsewhere = false;
  // Its modification time as the store last saw it, where it changed.
  std::optional<DateTime> modifiedBefore;
};

// Another program's change wins against what this store wrote. An item whose resource changed
// while its modification time did not move past the one last seen (a client that does not stamp
// LAST-MODIFIED, an edit in the second of the store's own write) counts as modified at
// `seenAt`, and after the time last seen in any case; and an item changed elsewhere counts as
// modified after every item linked to the same host task (by its CVTaskID) that did not change, so
// that a pair whose other item this store wrote in the same pass never makes that item the newer
// side.
void DateChangesElsewhere(std::vector<LoadedItem>& items, DateTime seenAt);

// A random (version 4) UUID, lower case: names of new resources come from it, never from what an
// item says.
std::string NewUuid();

}  // namespace ferrymark::stores::ical
