#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ferrymark/outlook/object_model.h"
#include "ferrymark/platform/clock.h"
#include "ferrymark/platform/locale.h"
#include "ferrymark/stores/memory/store.h"
#include "stores/memory/item_data.h"

namespace ferrymark::stores::memory {

// An item as the engine keeps it. Every object-model object for the item works on this one
// entry, so a change made through one object shows through all of them, saved or not.
struct ItemEntry {
  std::uint64_t id = 0;  // unique in the engine, in order of creation
  ItemData data;
  std::uint64_t folderOrder = 0;   // 0 until first saved; then its place in the folder
  std::uint64_t saveSequence = 0;  // the engine's save counter at its last Save
  bool deleted = false;
  // The item as it stood when last loaded or saved, kept from its first change since: a Save
  // that finds the item as it stood writes nothing. None while nothing was changed.
  std::unique_ptr<ItemData> beforeChange;
  // The object answering for the item while anyone holds it, so a folder hands out the same one.
  std::weak_ptr<outlook::OutlookItem> object;

  bool Saved() const { return folderOrder != 0; }  // at least once, deleted since or not
  // The data, to be changed: the first change since the last load or save keeps the item as it
  // stood.
  ItemData& Changing();
  // Whether a Save would change anything: a new item always, a saved one when some change left
  // it different from how it stood.
  bool HasChanges() const;
};

// "the task item "Write report"", for descriptions that must let a person find the item.
std::string Describe(const ItemData& data);

// User property names are not case-sensitive.
bool SamePropertyName(std::string_view a, std::string_view b);

// The value of the item's user property of that name, rounded down; nullopt when the item has no
// such property.
std::optional<std::int64_t> WholeValueOf(const ItemData& data, std::string_view propertyName);

// The items of one folder by the whole value of one user property, each value's items in folder
// order: what the folder's filtered Find answers from.
class WholeValueIndex {
 public:
  explicit WholeValueIndex(std::string propertyName) : propertyName_(std::move(propertyName)) {}

  const std::string& PropertyName() const { return propertyName_; }
  // Under the entry's current value, if it has the property.
  void Add(const std::shared_ptr<ItemEntry>& entry);
  // From under the entry's current value.
  void Remove(const ItemEntry& entry);
  // From under one value to another; nullopt for "without the property".
  void Move(const std::shared_ptr<ItemEntry>& entry, std::optional<std::int64_t> from,
            std::optional<std::int64_t> to);
  std::shared_ptr<ItemEntry> First(std::int64_t wholeValue) const;

 private:
  void Insert(std::int64_t wholeValue, const std::shared_ptr<ItemEntry>& entry);
  void Erase(std::int64_t wholeValue, const ItemEntry& entry);

  std::string propertyName_;
  std::unordered_map<std::int64_t, std::vector<std::shared_ptr<ItemEntry>>> entries_;
};

// Told of every save and delete before the engine commits it: a persistent store writes there,
// and a throw fails the Save or Delete with the item left as it was.
class EngineObserver {
 public:
  virtual ~EngineObserver() = default;
  // `saved` is the item as it will stand, its LastModificationTime already renewed.
  virtual void ItemSaving(const ItemEntry& entry, const ItemData& saved) = 0;
  virtual void ItemDeleting(const ItemEntry& entry) = 0;
  // A Save that found the item as it stood at its last load or save: nothing is written.
  virtual void ItemUnchanged(const ItemEntry& entry) = 0;
};

struct Store::Engine : std::enable_shared_from_this<Store::Engine> {
  Engine(const Clock& clock, const Locale& locale) : clock(clock), locale(locale) {}

  const Clock& clock;
  const Locale& locale;

  // Session bookkeeping.
  bool namespaceMissing = false;
  bool loggedOn = false;
  int logonCount = 0;
  int logoffCount = 0;

  // A new item that no folder holds, created now.
  std::shared_ptr<ItemEntry> NewItem(ItemKind kind);
  // An item saved earlier, elsewhere: appended to its folder as it stands, with no save counted
  // and no observer told.
  std::shared_ptr<ItemEntry> Load(ItemData data);
  // The same in two steps, for a store that reads many items before it knows their order: the
  // entry of such an item, in no folder yet; then the entry appended to its folder.
  static std::shared_ptr<ItemEntry> LoadedEntry(ItemData data);
  void Append(const std::shared_ptr<ItemEntry>& entry);
  // Appends loaded entries of the kind's folder together, entries[i] at places[i] among them
  // (each place from 0 to their count once), with the ids and folder order that appending them
  // one by one in the order of their places would give. The entries are visited in the order
  // given: for a large store, visiting them in the order of their places would cost a miss of
  // the processor's caches for each.
  void AppendInPlaces(ItemKind kind, const std::vector<std::shared_ptr<ItemEntry>>& entries,
                      const std::vector<std::size_t>& places);
  // Renews LastModificationTime; the first save appends the item to its folder. A Save of a
  // saved item that holds no change writes nothing and keeps its time: a pass over unchanged
  // data must not move times that the next pass compares, nor rewrite what other clients see.
  void Save(const std::shared_ptr<ItemEntry>& entry);
  // Saves that wrote, and saves that found nothing changed, since the engine was made.
  std::uint64_t SavesWritten() const { return lastSave_; }
  std::uint64_t SavesUnchanged() const { return savesUnchanged_; }
  void Delete(const std::shared_ptr<ItemEntry>& entry);
  // What a persistent store found changed or gone on its own storage: the entry takes the data
  // in its place, or leaves its folder, with no save counted and no observer told.
  void Reload(const std::shared_ptr<ItemEntry>& entry, ItemData data);
  void Forget(const std::shared_ptr<ItemEntry>& entry);
  void SetObserver(EngineObserver* observer) { observer_ = observer; }

  // The folder's items in order of first save.
  const std::vector<std::shared_ptr<ItemEntry>>& Folder(ItemKind kind) const;
  // The first item of the folder placed after `folderOrder` (0: the first of all), or nullptr.
  std::shared_ptr<ItemEntry> NextInFolder(ItemKind kind, std::uint64_t folderOrder) const;

  // The first item of the folder, in folder order, whose user property of that name has the key
  // as its value rounded down; nullptr when none, and always for a key with a fraction. The
  // index over a name is built on its first use and kept current from then on.
  std::shared_ptr<ItemEntry> FirstByWholeValue(ItemKind kind, std::string_view propertyName,
                                               double key);
  // Whether the folders' item collections offer that lookup to their callers.
  bool indexedLookup = true;

  // Every change to a user property of an item goes through here, so that the indexes follow
  // the value an item in a folder holds, saved or not: the same value a visit of the folder's
  // items reads. `change` either changes the property or throws and leaves it as it was.
  template <typename Change>
  void ChangeUserProperty(const std::shared_ptr<ItemEntry>& entry, std::string_view propertyName,
                          Change&& change);

  // The object-model objects over the engine.
  std::shared_ptr<outlook::Application> ApplicationObject();
  std::shared_ptr<outlook::Namespace> NamespaceObject();
  std::shared_ptr<outlook::OutlookItem> ObjectFor(const std::shared_ptr<ItemEntry>& entry);

 private:
  std::vector<std::shared_ptr<ItemEntry>>& FolderOf(ItemKind kind);
  std::vector<WholeValueIndex>& IndexesOf(ItemKind kind);
  // The index over that property of the entry's folder; nullptr when the entry is in no folder
  // or nobody has looked up by that property yet.
  WholeValueIndex* IndexOver(const ItemEntry& entry, std::string_view propertyName);

  std::uint64_t lastId_ = 0;
  std::uint64_t lastFolderOrder_ = 0;
  std::uint64_t lastSave_ = 0;
  std::uint64_t savesUnchanged_ = 0;
  std::vector<std::shared_ptr<ItemEntry>> tasks_;
  std::vector<std::shared_ptr<ItemEntry>> appointments_;
  std::vector<WholeValueIndex> taskIndexes_;
  std::vector<WholeValueIndex> appointmentIndexes_;
  EngineObserver* observer_ = nullptr;
  // They refer back to the engine weakly, so holding them here makes no cycle.
  std::shared_ptr<outlook::Application> application_;
  std::shared_ptr<outlook::Namespace> namespace_;
};

template <typename Change>
void Store::Engine::ChangeUserProperty(const std::shared_ptr<ItemEntry>& entry,
                                       std::string_view propertyName, Change&& change) {
  WholeValueIndex* index = IndexOver(*entry, propertyName);
  if (index == nullptr) {
    change();
    return;
  }
  const auto before = WholeValueOf(entry->data, index->PropertyName());
  change();
  index->Move(entry, before, WholeValueOf(entry->data, index->PropertyName()));
}

}  // namespace ferrymark::stores::memory
