/*
 * Keeps the items of the two folders in memory, in order of first save, and answers lookups by a
 * user property's whole value. An entry starts outside the folders; its first Save, or Append for
 * a loaded one, gives it a folderOrder, which marks it as saved and sorts both folder and index
 * lists. Indexes are built on first lookup, then follow additions, removals and property changes,
 * so a user property must be changed through ChangeUserProperty. Save and Delete tell the observer
 * before they alter the entry, so that a throw there leaves it as it was.
 */
#include "stores/memory/engine.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "ferrymark/platform/error.h"
#include "ferrymark/platform/numbers.h"

namespace ferrymark::stores::memory {

std::string Describe(const ItemData& data) {
  std::string text = data.kind == ItemKind::Task ? "the task item" : "the appointment";
  if (!data.subject.empty()) text += " \"" + data.subject + "\"";
  return text;
}

// Only A to Z are folded. Other bytes must be equal, so accented letters that differ in case make
// different names.
bool SamePropertyName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  if (a == b) return true;
  // ASCII letters in either case, without a libc call per letter.
  const auto fold = [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  };
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

namespace {

// Whole numbers the index can hold: every whole double strictly inside the 64-bit range.
constexpr double kWholeLimit = 9.2e18;

// The negated comparison also turns away NaN, for which every ordering comparison is false.
// Casting a double outside the integer's range would be undefined behaviour, so the test has to
// come first.
std::optional<std::int64_t> AsWholeKey(double whole) {
  if (!(std::fabs(whole) < kWholeLimit)) return std::nullopt;
  return static_cast<std::int64_t>(whole);
}

}  // namespace

// Also nullopt when the value is too large for a whole key, so such an item is left out of the
// index.
std::optional<std::int64_t> WholeValueOf(const ItemData& data, std::string_view propertyName) {
  for (const auto& property : data.userProperties) {
    if (SamePropertyName(property.name, propertyName)) {
      return AsWholeKey(RoundDown(property.value.ToDouble()));
    }
  }
  return std::nullopt;
}

void WholeValueIndex::Add(const std::shared_ptr<ItemEntry>& entry) {
  if (const auto value = WholeValueOf(entry->data, propertyName_)) Insert(*value, entry);
}

// Finds the list by the value the entry holds now, so call this before its data is replaced.
void WholeValueIndex::Remove(const ItemEntry& entry) {
  if (const auto value = WholeValueOf(entry.data, propertyName_)) Erase(*value, entry);
}

// Takes both values because the entry already holds the new one when this is called. Equal values,
// or none on both sides, leave the lists alone.
void WholeValueIndex::Move(const std::shared_ptr<ItemEntry>& entry,
                           std::optional<std::int64_t> from, std::optional<std::int64_t> to) {
  if (from == to) return;
  if (from) Erase(*from, *entry);
  if (to) Insert(*to, entry);
}

// The entry needs its folderOrder by now, since the lists are sorted by it. In a list with orders
// 2, 5 and 9, an entry of order 6 goes between 5 and 9.
void WholeValueIndex::Insert(std::int64_t wholeValue, const std::shared_ptr<ItemEntry>& entry) {
  auto& entries = entries_[wholeValue];
  // First saves come last in the folder; only a changed value lands among earlier items.
  const auto place = std::upper_bound(entries.begin(), entries.end(), entry->folderOrder,
                                      [](std::uint64_t order, const std::shared_ptr<ItemEntry>& e) {
                                        return order < e->folderOrder;
                                      });
  entries.insert(place, entry);
}

void WholeValueIndex::Erase(std::int64_t wholeValue, const ItemEntry& entry) {
  const auto found = entries_.find(wholeValue);
  if (found == entries_.end()) return;
  auto& entries = found->second;
  std::erase_if(entries,
                [&entry](const std::shared_ptr<ItemEntry>& e) { return e.get() == &entry; });
  // No empty list may stay behind: First takes the front of whatever list it finds.
  if (entries.empty()) entries_.erase(found);
}

std::shared_ptr<ItemEntry> WholeValueIndex::First(std::int64_t wholeValue) const {
  const auto found = entries_.find(wholeValue);
  return found == entries_.end() ? nullptr : found->second.front();
}

ItemData& ItemEntry::Changing() {
  if (Saved() && !beforeChange) beforeChange = std::make_unique<ItemData>(data);
  return data;
}

// The whole data is compared, so a subject changed from "A" to "B" and back to "A" counts as no
// change.
bool ItemEntry::HasChanges() const {
  if (!Saved()) return true;
  return beforeChange && !(*beforeChange == data);
}

std::shared_ptr<ItemEntry> Store::Engine::NewItem(ItemKind kind) {
  auto entry = std::make_shared<ItemEntry>();
  entry->id = ++lastId_;
  entry->data.kind = kind;
  entry->data.creationTime = clock.Now();
  entry->data.lastModificationTime = entry->data.creationTime;
  return entry;
}

std::shared_ptr<ItemEntry> Store::Engine::Load(ItemData data) {
  auto entry = LoadedEntry(std::move(data));
  Append(entry);
  return entry;
}

std::shared_ptr<ItemEntry> Store::Engine::LoadedEntry(ItemData data) {
  auto entry = std::make_shared<ItemEntry>();
  entry->data = std::move(data);
  return entry;
}

// The order number is given before the indexes see the entry, because they sort by it. Both
// folders draw on one counter, so numbers rise within a folder but may have gaps.
void Store::Engine::Append(const std::shared_ptr<ItemEntry>& entry) {
  entry->id = ++lastId_;
  entry->folderOrder = ++lastFolderOrder_;
  FolderOf(entry->data.kind).push_back(entry);
  for (auto& index : IndexesOf(entry->data.kind)) index.Add(entry);
}

// With 4 items in the folder, lastId_ at 10 and three entries given places 2, 0 and 1, the entries
// land in slots 6, 4 and 5 and get ids 13, 11 and 12.
void Store::Engine::AppendInPlaces(ItemKind kind,
                                   const std::vector<std::shared_ptr<ItemEntry>>& entries,
                                   const std::vector<std::size_t>& places) {
  if (places.size() != entries.size()) {
    throw std::logic_error("AppendInPlaces: an entry without a place, or a place without one");
  }
  auto& folder = FolderOf(kind);
  const std::size_t first = folder.size();
  // The new slots start as null pointers, so a slot already filled shows a place given twice.
  folder.resize(first + entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::size_t place = places[i];
    if (place >= entries.size() || folder[first + place] || entries[i]->data.kind != kind) {
      // Entries get their numbers only after all places have passed, so cutting the folder back
      // undoes everything done so far.
      folder.resize(first);
      throw std::logic_error("AppendInPlaces: a place given twice, out of range, or of a "
                             "folder of another kind");
    }
    folder[first + place] = entries[i];
  }
  for (std::size_t i = 0; i < entries.size(); ++i) {
    entries[i]->id = lastId_ + 1 + places[i];
    entries[i]->folderOrder = lastFolderOrder_ + 1 + places[i];
  }
  lastId_ += entries.size();
  lastFolderOrder_ += entries.size();
  // Going by place rather than in the order given lets each index insertion land at the end of its
  // list.
  for (auto& index : IndexesOf(kind)) {
    for (std::size_t place = first; place < folder.size(); ++place) index.Add(folder[place]);
  }
}

void Store::Engine::Save(const std::shared_ptr<ItemEntry>& entry) {
  if (entry->deleted) {
    throw Error("Cannot save " + Describe(entry->data) +
                ": it has been deleted from its folder. Create a new item instead.");
  }
  // Changes that were undone leave a copy behind. It is dropped here, and the next change takes a
  // new one.
  if (!entry->HasChanges()) {
    entry->beforeChange.reset();
    ++savesUnchanged_;
    if (observer_) observer_->ItemUnchanged(*entry);
    return;
  }
  const DateTime now = clock.Now();
  // The observer gets a copy with the new time while the entry keeps the old one, so a throw
  // leaves time, counters and pending changes untouched.
  if (observer_) {
    ItemData saved = entry->data;
    saved.lastModificationTime = now;
    observer_->ItemSaving(*entry, saved);
  }
  entry->data.lastModificationTime = now;
  entry->beforeChange.reset();
  entry->saveSequence = ++lastSave_;
  // Later saves need no index work, since ChangeUserProperty moved the entry when the value
  // changed.
  if (!entry->Saved()) {
    entry->folderOrder = ++lastFolderOrder_;
    FolderOf(entry->data.kind).push_back(entry);
    for (auto& index : IndexesOf(entry->data.kind)) index.Add(entry);
  }
}

void Store::Engine::Delete(const std::shared_ptr<ItemEntry>& entry) {
  // A deleted entry keeps its folderOrder and still counts as saved, so this test cannot be left
  // to the one below.
  if (entry->deleted) throw Error("Cannot delete " + Describe(entry->data) + ": it is deleted");
  if (!entry->Saved()) {
    throw Error("Cannot delete " + Describe(entry->data) + ": it was never saved into a folder");
  }
  if (observer_) observer_->ItemDeleting(*entry);
  Forget(entry);
}

// The indexes are left under the old value and joined under the new one, so the data is replaced
// in between. Unsaved changes are lost. The new data must be of the same kind, as the entry keeps
// its folder and place.
void Store::Engine::Reload(const std::shared_ptr<ItemEntry>& entry, ItemData data) {
  auto& indexes = IndexesOf(entry->data.kind);
  for (auto& index : indexes) index.Remove(*entry);
  entry->data = std::move(data);
  entry->beforeChange.reset();
  for (auto& index : indexes) index.Add(entry);
}

// The entry must be in its folder, because erase needs an existing position. Its data stays
// readable for those who still hold it.
void Store::Engine::Forget(const std::shared_ptr<ItemEntry>& entry) {
  for (auto& index : IndexesOf(entry->data.kind)) index.Remove(*entry);
  auto& folder = FolderOf(entry->data.kind);
  folder.erase(std::find(folder.begin(), folder.end(), entry));
  entry->deleted = true;
}

const std::vector<std::shared_ptr<ItemEntry>>& Store::Engine::Folder(ItemKind kind) const {
  return kind == ItemKind::Task ? tasks_ : appointments_;
}

std::vector<std::shared_ptr<ItemEntry>>& Store::Engine::FolderOf(ItemKind kind) {
  return kind == ItemKind::Task ? tasks_ : appointments_;
}

std::shared_ptr<ItemEntry> Store::Engine::NextInFolder(ItemKind kind,
                                                       std::uint64_t folderOrder) const {
  // Folders are kept in folderOrder, which only grows, so a position survives insertions and
  // deletions around it.
  const auto& folder = Folder(kind);
  // With orders 1, 4 and 7, asking after 4 gives 7, and still does once the item of order 4 has
  // been deleted.
  const auto next = std::upper_bound(folder.begin(), folder.end(), folderOrder,
                                     [](std::uint64_t order, const std::shared_ptr<ItemEntry>& e) {
                                       return order < e->folderOrder;
                                     });
  return next == folder.end() ? nullptr : *next;
}

std::vector<WholeValueIndex>& Store::Engine::IndexesOf(ItemKind kind) {
  return kind == ItemKind::Task ? taskIndexes_ : appointmentIndexes_;
}

// A deleted entry gets no index, so changing a property through an object still held cannot bring
// it back into lookups.
WholeValueIndex* Store::Engine::IndexOver(const ItemEntry& entry, std::string_view propertyName) {
  if (!entry.Saved() || entry.deleted) return nullptr;
  for (auto& index : IndexesOf(entry.data.kind)) {
    if (SamePropertyName(index.PropertyName(), propertyName)) return &index;
  }
  return nullptr;
}

std::shared_ptr<ItemEntry> Store::Engine::FirstByWholeValue(ItemKind kind,
                                                            std::string_view propertyName,
                                                            double key) {
  // A rounded-down value is whole, so a key with a fraction (or none at all) matches nothing.
  if (!(std::floor(key) == key)) return nullptr;
  const auto wholeKey = AsWholeKey(key);
  if (!wholeKey) return nullptr;

  auto& indexes = IndexesOf(kind);
  auto index = std::find_if(indexes.begin(), indexes.end(), [&](const WholeValueIndex& i) {
    return SamePropertyName(i.PropertyName(), propertyName);
  });
  if (index == indexes.end()) {
    index = indexes.emplace(indexes.end(), std::string(propertyName));
    for (const auto& entry : Folder(kind)) index->Add(entry);
  }
  return index->First(*wholeKey);
}

}  // namespace ferrymark::stores::memory
