#include "stores/vdir/persisted_store.h"

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "ferrymark/platform/error.h"
#include "stores/ical/resource.h"
#include "stores/vdir/item_cache.h"
#include "stores/vdir/item_files.h"
#include "stores/vdir/private_folder.h"
#include "stores/vdir/temporary_writes.h"

namespace ferrymark::stores::vdir {
namespace {

namespace fs = std::filesystem;
using memory::ItemKind;

constexpr const char* kLockFile = ".ferrymark.lock";
constexpr const char* kTasksFolder = "tasks";
constexpr const char* kCalendarFolder = "calendar";
constexpr const char* kSpareFolder = ".ferrymark-spares";

Error InUse(const fs::path& folder) {
  return Error("The store " + folder.string() +
               " is in use by another Ferrymark pass. Wait until that pass has ended, then try "
               "again.");
}

Error Unreadable(const fs::path& file, const std::string& reason) {
  return Error("The store file " + file.string() + " cannot be read: " + reason +
               ". Ferrymark leaves it untouched; repair it or move it out of the store, then try "
               "again.");
}

Error ChangedByAnother(const std::string& action, const fs::path& file) {
  return Error("Cannot " + action + ": another program changed or removed its file " +
               file.string() +
               " since this pass read it. Ferrymark leaves the file as that program left it; "
               "the next pass reads it as it now is.");
}

Error NoLongerTheCollection(const fs::path& file, const fs::path& folder) {
  return Error("Cannot write " + file.string() + ": the folder " + folder.string() +
               " is no longer the collection folder this pass opened. Ferrymark writes nothing "
               "there; put the folder back, then try again.");
}

}  // namespace

PersistedStore::PersistedStore(fs::path folder, const Clock& clock, const Locale& locale,
                               VdirStore::Options options)
    : folder_(std::move(folder)),
      locale_(locale),
      options_(options),
      items_(clock, locale),
      engine_(items_.GetEngine()) {
  engine_.SetObserver(this);
}

PersistedStore::~PersistedStore() {
  engine_.SetObserver(&resource::ClosedStoreObserver());
  CloseSession();
}

void PersistedStore::OpenSession() {
  if (sessionOpen_) return;
  if (options_.readOnly) {
    // Nothing is created: a store that does not exist yet reads as empty, where a pass could
    // create it.
    RequireWritableFolder(folder_);
    if (fs::exists(folder_) && !lock_.Take(folder_ / kLockFile, ical::FileLock::Mode::Shared)) {
      throw InUse(folder_);
    }
  } else {
    MakePrivateFolder(folder_);
    if (!lock_.Take(folder_ / kLockFile, ical::FileLock::Mode::Exclusive)) throw InUse(folder_);
  }
  try {
    // A dry run checks the collections as a pass does, so that the two fail alike.
    HoldCollections(!options_.readOnly);
    if (options_.readOnly) {
      for (const ItemKind kind : {ItemKind::Task, ItemKind::Appointment}) {
        RequireWritableFolder(CollectionOf(kind));
      }
    } else {
      RemoveTemporaries(tasks_);
      RemoveTemporaries(calendar_);
      spares_ = SpareFiles::Open(folder_ / kSpareFolder);
      for (auto& [id, write] : pending_) {
        if (write.spare) spares_.Hold(write.temporaryName);
        write.carried = true;
      }
    }
    if (loaded_) {
      ReloadChangedFiles();
    } else {
      LoadOnce();
    }
  } catch (...) {
    ReleaseCollections();
    lock_.Release();
    throw;
  }
  sessionOpen_ = true;
}

void PersistedStore::ReleaseCollections() {
  tasks_ = {};
  calendar_ = {};
  spares_ = {};
}

void PersistedStore::HoldCollections(bool create) {
  for (const ItemKind kind : {ItemKind::Task, ItemKind::Appointment}) {
    const fs::path folder = CollectionOf(kind);
    HeldFolder held = HeldFolder::Open(folder);
    if (!held.Held() && create) {
      MakePrivateFolder(folder);
      held = HeldFolder::Open(folder);
    }
    (kind == ItemKind::Task ? tasks_ : calendar_) = std::move(held);
  }
}

void PersistedStore::CommitWrites() {
  // Without a session the collection folders are not held: what is pending waits for one.
  if (pending_.empty() || !sessionOpen_) return;
  WriteSetAsideTemporaries();
  SyncFileSystem(tasks_);
  if (calendar_.Device() != tasks_.Device()) SyncFileSystem(calendar_);
  if (beforeFilesReplaced) beforeFilesReplaced();
  std::optional<Error> failure;
  std::vector<fs::path> leftAlone;
  for (auto write = pending_.begin(); write != pending_.end();) {
    try {
      const ItemFile& file = files_.at(write->first);
      const bool created = !file.stamp;
      if (!PutWriteInPlace(write->first, write->second)) {
        Discard(write->first, write->second);
        leftAlone.push_back(PathOf(file));
        writes_.Withdraw(file.kind == ItemKind::Task, created);
      }
      write = pending_.erase(write);
    } catch (const Error& error) {
      if (!failure) failure = error;
      ++write;
    }
  }
  SyncFolder(tasks_);
  SyncFolder(calendar_);
  if (spares_.Usable()) spares_.TrimTo(files_.size());
  // A session that writes nothing leaves the store's files, its cache too, as they were.
  UpdateCache();
  if (failure) throw *failure;
  if (!leftAlone.empty()) {
    std::string files;
    for (const auto& file : leftAlone) files += (files.empty() ? "" : ", ") + file.string();
    throw Error("Another program changed or removed " +
                std::string(leftAlone.size() == 1 ? "the file " : "the files ") + files +
                " while this pass ran. Ferrymark left " + (leftAlone.size() == 1 ? "it" : "them") +
                " as that program did and put every other change of the pass in place; the "
                "next pass reads the other program's version.");
  }
}

bool PersistedStore::PutWriteInPlace(std::uint64_t id, const PendingWrite& write) {
  // Until the write is in place, the item's stamp is that of the file it replaces.
  std::optional<FileStamp>& stamp = files_.at(id).stamp;
  const fs::path file = PathOf(files_.at(id));
  const HeldFolder& folder = HeldOf(files_.at(id).kind);
  const std::string& name = files_.at(id).name;
  // Checked at the save too; the folder may have been swapped since.
  if (!folder.IsAt(CollectionOf(files_.at(id).kind))) {
    throw NoLongerTheCollection(file, CollectionOf(files_.at(id).kind));
  }
  const fs::path temporary = TemporaryOf(id, write);
  // A spare is the store's own, yet another pass of it could have taken a write's spare between
  // two sessions of this one.
  if (write.spare && write.carried) {
    std::optional<std::size_t> hash;
    try {
      hash = ReadStamped(temporary).stamp.textHash;
    } catch (const Error&) {
    }
    if (hash != write.textHash) {
      throw Error("Cannot replace " + file.string() + ": what this pass wrote for it in " +
                  temporary.string() + " was changed or removed since. Run the pass again.");
    }
  }
  if (stamp) {
    if (!StillAsStamped(folder, name, *stamp)) return false;
    if (!write.spare) {
      PutInPlace(folder, write.temporaryName, name);
    } else if (!spares_.Replace(write.temporaryName, folder, name)) {
      return false;
    }
  } else if (write.spare ? !spares_.Create(write.temporaryName, folder, name)
                         : !PutInPlaceIfAbsent(folder, write.temporaryName, name)) {
    return false;
  }
  stamp = StampWritten(folder, name, write.textHash);
  return true;
}

void PersistedStore::CloseSession() {
  // A session dropped without Logoff has no one to tell of a failure; what could not be put in
  // place stays pending for a later session of this store, or is cleared as an interrupted
  // write when the store is next opened.
  try {
    CommitWrites();
  } catch (const std::exception&) {
  }
  SetAsideTemporaries();
  ReleaseCollections();
  lock_.Release();
  sessionOpen_ = false;
}

void PersistedStore::Open() {
  if (loaded_) return;
  if (!fs::is_directory(folder_)) {
    throw Error("There is no Ferrymark store at " + folder_.string() +
                ": the folder does not exist. A sync pass creates it.");
  }
  ical::FileLock shared;
  if (!shared.Take(folder_ / kLockFile, ical::FileLock::Mode::Shared)) throw InUse(folder_);
  HoldCollections(false);
  try {
    if (!tasks_.Held() && !calendar_.Held()) {
      throw Error("The folder " + folder_.string() +
                  " is no Ferrymark store: it has neither a tasks nor a calendar folder.");
    }
    LoadOnce();
  } catch (...) {
    ReleaseCollections();
    throw;
  }
  ReleaseCollections();
}

fs::path PersistedStore::CollectionOf(ItemKind kind) const {
  return folder_ / (kind == ItemKind::Task ? kTasksFolder : kCalendarFolder);
}

const HeldFolder& PersistedStore::HeldOf(ItemKind kind) const {
  return kind == ItemKind::Task ? tasks_ : calendar_;
}

fs::path PersistedStore::PathOf(const ItemFile& file) const {
  return CollectionOf(file.kind) / file.name;
}

PersistedStore::PendingWrite PersistedStore::WritePending(const fs::path& file,
                                                          std::string_view text) {
  const fs::path folder = file.parent_path();
  const HeldFolder& collection = folder == folder_ / kTasksFolder ? tasks_ : calendar_;
  // The write lands in the folder this pass opened: whatever took the folder's place fails the
  // save now, rather than the commit later.
  if (!collection.IsAt(folder)) throw NoLongerTheCollection(file, folder);
  if (spares_.Reaches(collection.Device())) return {spares_.Write(text), true, TextHash(text)};
  return {WriteTemporary(collection, file.filename().string(), text), false, TextHash(text)};
}

fs::path PersistedStore::TemporaryOf(std::uint64_t id, const PendingWrite& write) const {
  if (write.spare) return spares_.PathOf(write.temporaryName);
  return CollectionOf(files_.at(id).kind) / write.temporaryName;
}

std::string PersistedStore::PendingText(std::uint64_t id, const PendingWrite& write) const {
  if (write.setAside) return *write.setAside;
  if (write.spare) return ReadStamped(TemporaryOf(id, write)).text;
  return ReadStamped(HeldOf(files_.at(id).kind), write.temporaryName).text;
}

void PersistedStore::Discard(std::uint64_t id, const PendingWrite& write) {
  if (write.spare) {
    spares_.Free(write.temporaryName);
  } else if (!write.temporaryName.empty()) {
    DiscardTemporary(HeldOf(files_.at(id).kind), write.temporaryName);
  }
}

void PersistedStore::SetAsideTemporaries() {
  for (auto& [id, write] : pending_) {
    if (write.spare || write.temporaryName.empty()) continue;
    const HeldFolder& folder = HeldOf(files_.at(id).kind);
    if (!write.setAside) {
      try {
        write.setAside = ReadStamped(folder, write.temporaryName).text;
      } catch (const Error&) {
        // Gone: the next commit fails on it, naming the file.
        continue;
      }
    }
    DiscardTemporary(folder, write.temporaryName);
    write.temporaryName.clear();
  }
}

void PersistedStore::WriteSetAsideTemporaries() {
  for (auto& [id, write] : pending_) {
    if (!write.setAside || !write.temporaryName.empty()) continue;
    const ItemFile& file = files_.at(id);
    write.temporaryName = WriteTemporary(HeldOf(file.kind), file.name, *write.setAside);
  }
}

PersistedStore::ReadFile PersistedStore::ReadItemFile(const std::string& name,
                                                      ItemKind kind) const {
  try {
    StampedText read = ReadStamped(HeldOf(kind), name);
    auto item = ical::ReadResource(read.text, kind, FileTime(read.stamp), &locale_);
    if (!item) return {read.stamp, std::nullopt};
    const bool own = item->ownUid && *item->ownUid + ".ics" == name;
    return {read.stamp, FoundFile{{name, kind, 0, false, read.stamp, own, std::nullopt},
                                  memory::Store::Engine::LoadedEntry(std::move(item->data)),
                                  item->order}};
  } catch (const Error& error) {
    throw Unreadable(CollectionOf(kind) / name, error.Description());
  }
}

void PersistedStore::LoadOnce() {
  if (loaded_) return;
  const ItemCache cache = ItemCache::Read(folder_);
  // Every file is read before the engine takes any: a store with a broken file opens not at all.
  std::vector<std::vector<FoundFile>> collections;
  for (const ItemKind kind : {ItemKind::Task, ItemKind::Appointment}) {
    auto& found = collections.emplace_back();
    std::vector<ListedFile> files = ItemFiles(HeldOf(kind));
    const std::vector<FileStatus> statuses = StatusesOf(HeldOf(kind), files);
    found.reserve(files.size());
    for (std::size_t index = 0; index < files.size(); ++index) {
      std::string& name = files[index].name;
      std::optional<DateTime> changedFrom;
      if (auto cached = cache.Find(kind, name)) {
        FileStamp stamp = cached->stamp;
        bool still = false;
        try {
          still = StillAsStamped(HeldOf(kind), name, statuses[index], stamp);
        } catch (const Error&) {
          // Read below, which names the file in what it reports.
        }
        if (still) {
          if (cached->item) {
            // The listing's name is not needed again.
            found.push_back(
                {{std::move(name), kind, 0, false, stamp, cached->item->ownText, cached->itemHash},
                 memory::Store::Engine::LoadedEntry(std::move(cached->item->data)),
                 cached->item->order});
          }
          continue;
        }
        if (cached->item) changedFrom = cached->item->data.lastModificationTime;
      }
      if (auto read = ReadItemFile(name, kind).found) {
        read->changedFrom = changedFrom;
        found.push_back(std::move(*read));
      }
    }
  }
  std::vector<ical::LoadedItem> loaded;
  for (auto& found : collections) {
    for (FoundFile& entry : found) {
      loaded.push_back({&entry.item->data, entry.changedFrom.has_value(), entry.changedFrom});
    }
  }
  ical::DateChangesElsewhere(loaded, engine_.clock.Now());
  std::uint64_t lastOrder = 0;
  for (const auto& found : collections) {
    for (const FoundFile& entry : found) {
      if (entry.order) lastOrder = std::max(lastOrder, *entry.order);
    }
  }
  files_.reserve(collections[0].size() + collections[1].size());
  for (const ItemKind kind : {ItemKind::Task, ItemKind::Appointment}) {
    auto& found = collections[kind == ItemKind::Task ? 0 : 1];
    std::vector<std::optional<std::uint64_t>> orders;
    orders.reserve(found.size());
    for (const FoundFile& entry : found) orders.push_back(entry.order);
    // Files without a place (another program's) follow the placed ones, by name.
    const std::vector<ical::FolderPlace> places = ical::FolderPlaces(orders, lastOrder);
    std::vector<std::size_t> placeOf(found.size());
    for (std::size_t place = 0; place < places.size(); ++place) {
      placeOf[places[place].index] = place;
    }
    // The files in the order they were found, which is that of the cache and of the items'
    // memory, each told its place.
    std::vector<std::shared_ptr<memory::ItemEntry>> entries;
    entries.reserve(found.size());
    for (std::size_t index = 0; index < found.size(); ++index) {
      FoundFile& entry = found[index];
      const ical::FolderPlace& place = places[placeOf[index]];
      entry.file.order = place.order;
      entry.file.orderWritten = place.stated;
      // A file read from the cache keeps the hash of its recorded item: the item the engine
      // holds at the session's end counts for the cache only while it still encodes so.
      if (!entry.file.itemHash) entry.file.itemHash = CachedHash(entry.file, entry.item->data);
      entries.push_back(entry.item);
    }
    engine_.AppendInPlaces(kind, entries, placeOf);
    for (FoundFile& entry : found) files_.emplace(entry.item->id, std::move(entry.file));
  }
  lastOrder_ = lastOrder;
  loaded_ = true;
}

std::optional<std::size_t> PersistedStore::CachedHash(const ItemFile& file,
                                                      const memory::ItemData& data) const {
  const auto item = EncodeItem(CachedCopy(file, data), locale_);
  if (!item) return std::nullopt;
  return TextHash(*item);
}

CachedItem PersistedStore::CachedCopy(const ItemFile& file, const memory::ItemData& data) {
  return {data, file.orderWritten ? std::optional(file.order) : std::nullopt, file.ownText};
}

void PersistedStore::UpdateCache() {
  const ItemCache cache = ItemCache::Read(folder_);
  // The new cache is written in order of collection and name, as the next opening lists the
  // files: its lookups then walk the cache from front to back.
  struct Recorded {
    ItemFile* file;
    const memory::ItemData* item;
    // Its save is not in place yet (the commit failed): the file still holds what it held.
    bool pending;
  };
  std::vector<Recorded> recorded;
  for (const ItemKind kind : {ItemKind::Task, ItemKind::Appointment}) {
    for (const auto& entry : engine_.Folder(kind)) {
      const auto known = files_.find(entry->id);
      if (known == files_.end() || !known->second.stamp) continue;
      recorded.push_back({&known->second, &entry->data, pending_.contains(entry->id)});
    }
  }
  const auto key = [](const ItemFile& file) { return std::tie(file.kind, file.name); };
  std::sort(recorded.begin(), recorded.end(),
            [&](const Recorded& a, const Recorded& b) { return key(*a.file) < key(*b.file); });

  CacheWriter newCache(folder_);
  auto next = recorded.begin();
  const auto addItem = [&](const Recorded& record) {
    ItemFile& file = *record.file;
    // Checked now, while its text is at hand, rather than read again when the store is next
    // opened; a file another program changed in the meantime is recorded as it was stamped,
    // which the next opening tells from what it now holds.
    SettleRacyStamp(HeldOf(file.kind), file.name, *file.stamp);
    // Recorded for the file as it is: kept as it stands.
    if (const auto known = cache.Find(file.kind, file.name);
        known && known->item && SameStamp(known->stamp, *file.stamp)) {
      newCache.Add(cache.Encoded(file.kind, file.name));
      return;
    }
    // Else the engine's item, while it is still what the file was read or written as.
    if (!file.itemHash || record.pending) return;
    const auto item = EncodeItem(CachedCopy(file, *record.item), locale_);
    if (item && TextHash(*item) == *file.itemHash) {
      newCache.Add(EncodeEntry(file.kind, file.name, *file.stamp, &*item));
    }
  };
  // Files without an item (another program's) stay as recorded, in their place among the items.
  cache.ForEach([&](ItemKind kind, std::string_view name, std::string_view bytes) {
    for (; next != recorded.end() && key(*next->file) < std::tie(kind, name); ++next) {
      addItem(*next);
    }
    if (next != recorded.end() && key(*next->file) == std::tie(kind, name)) return;
    if (const auto known = cache.Find(kind, name); known && !known->item) newCache.Add(bytes);
  });
  for (; next != recorded.end(); ++next) addItem(*next);
  newCache.Finish();
}

void PersistedStore::ReloadChangedFiles() {
  for (const ItemKind kind : {ItemKind::Task, ItemKind::Appointment}) ReloadCollection(kind);
}

void PersistedStore::ReloadCollection(ItemKind kind) {
  std::unordered_set<std::string> known;  // the files of the engine's items, by name
  // A copy: reloading takes items out of the folder.
  const auto entries = engine_.Folder(kind);
  for (const auto& entry : entries) {
    const auto file = files_.find(entry->id);
    // An item whose file is not in place yet (its write is pending) has nothing to reload.
    if (file == files_.end() || !file->second.stamp) continue;
    ItemFile& itemFile = file->second;
    if (StillAsStamped(HeldOf(kind), itemFile.name, *itemFile.stamp)) {
      known.insert(itemFile.name);
      continue;
    }
    std::optional<FoundFile> found;
    if (HeldOf(kind).Has(itemFile.name)) {
      found = ReadItemFile(itemFile.name, kind).found;
    }
    if (!found) {
      engine_.Forget(entry);
      files_.erase(file);
      continue;
    }
    // The item keeps its place in the folder, whatever place the other program's file states.
    found->file.order = itemFile.order;
    found->file.orderWritten = itemFile.orderWritten;
    engine_.Reload(entry, std::move(found->item->data));
    itemFile = std::move(found->file);
    known.insert(itemFile.name);
  }
  for (const auto& [id, file] : files_) {
    if (!file.stamp && file.kind == kind) known.insert(file.name);
  }
  for (const auto& [name, inode] : ItemFiles(HeldOf(kind))) {
    if (known.contains(name)) continue;
    auto found = ReadItemFile(name, kind).found;
    if (!found) continue;
    found->file.orderWritten = found->order.has_value();
    found->file.order = found->order ? *found->order : ++lastOrder_;
    lastOrder_ = std::max(lastOrder_, found->file.order);
    engine_.Append(found->item);
    files_.emplace(found->item->id, std::move(found->file));
  }
}

void PersistedStore::RequireSession(const std::string& action) const {
  if (!sessionOpen_) {
    throw Error("Cannot " + action + ": the store " + folder_.string() +
                " is not open for writing; log on first");
  }
}

void PersistedStore::ItemSaving(const memory::ItemEntry& entry, const memory::ItemData& saved) {
  const bool created = !entry.Saved();
  if (!options_.readOnly) {
    RequireSession("save " + memory::Describe(saved));
    Write(entry, saved);
  }
  writes_.Count(saved.kind == ItemKind::Task, created);
}

void PersistedStore::ItemUnchanged(const memory::ItemEntry& entry) {
  writes_.CountUnchanged(entry.data.kind == ItemKind::Task);
}

void PersistedStore::Write(const memory::ItemEntry& entry, const memory::ItemData& saved) {
  const auto known = files_.find(entry.id);
  ItemFile* existing = known != files_.end() ? &known->second : nullptr;
  // A file all the store's own (see below) needs no text, only the check that it is unchanged.
  const std::string action = "save " + memory::Describe(saved);
  std::optional<std::string> before;
  if (existing && existing->ownText) {
    RequireUnchanged(*existing, action);
  } else if (existing) {
    before = TextBeforeSave(entry.id, *existing, action);
  }
  fs::path path;
  // A file all the store's own keeps the UID its name gives (below); any other may need one.
  std::string uid = existing && existing->ownText ? std::string() : ical::NewUuid();
  if (existing) {
    // Another program's item without a UID gets one; its file keeps its name.
    path = PathOf(*existing);
  } else {
    while (fs::exists(fs::symlink_status(path = CollectionOf(saved.kind) / (uid + ".ics")))) {
      uid = ical::NewUuid();
    }
  }
  const std::uint64_t order = existing ? existing->order : lastOrder_ + 1;
  // A file all the store's own (checked unchanged since it was read) is written anew, as a new
  // one would be, under the UID its name gives: it has nothing of another program's to keep,
  // and a whole text costs less than changing lines in place.
  const bool own = !existing || existing->ownText;
  if (existing && own) uid = path.stem().string();
  const bool stateOrder = own || !existing->orderWritten;
  const DateTime fileTime =
      existing && existing->stamp ? FileTime(*existing->stamp) : saved.lastModificationTime;
  std::string text;
  try {
    text = ical::SavedResource({own ? std::nullopt : before, fileTime,
                                stateOrder ? std::optional(order) : std::nullopt, uid},
                               saved, locale_);
  } catch (const Error& error) {
    throw Error("Cannot save " + memory::Describe(saved) + " to " + path.string() +
                ": its file would no longer read, since " + error.Description() +
                ". Ferrymark leaves the file as it is; repair it or move it out of the store.");
  }
  PendingWrite write = WritePending(path, text);
  // Saved again before its last write was put in place: only the latest counts.
  if (const auto earlier = pending_.find(entry.id); earlier != pending_.end()) {
    Discard(entry.id, earlier->second);
  }
  pending_[entry.id] = std::move(write);

  // Until the write is in place, the file on disk is still the one read.
  std::optional<FileStamp> stamp = existing ? existing->stamp : std::nullopt;
  ItemFile written{path.filename().string(), saved.kind, order, true, stamp, own, std::nullopt};
  // What the store writes alone reads back as the item saved (the item-file fuzzer holds it to
  // that), so the cache can take it as the file's item.
  if (own) written.itemHash = CachedHash(written, saved);
  if (existing) {
    *existing = std::move(written);
  } else {
    lastOrder_ = order;
    files_.emplace(entry.id, std::move(written));
  }
}

void PersistedStore::RequireUnchanged(ItemFile& file, const std::string& action) {
  bool unchanged = false;
  try {
    unchanged = !file.stamp || StillAsStamped(HeldOf(file.kind), file.name, *file.stamp);
  } catch (const Error&) {
  }
  if (!unchanged) throw ChangedByAnother(action, PathOf(file));
}

std::optional<std::string> PersistedStore::TextBeforeSave(std::uint64_t id, ItemFile& file,
                                                          const std::string& action) {
  if (file.stamp) {
    // Read and compared in one go, so that the text the save starts from is the one checked.
    std::optional<StampedText> now;
    try {
      now = ReadStamped(HeldOf(file.kind), file.name);
    } catch (const Error&) {
    }
    if (!now || now->stamp.textHash != file.stamp->textHash) {
      throw ChangedByAnother(action, PathOf(file));
    }
    file.stamp = now->stamp;
    if (!pending_.contains(id)) return std::move(now->text);
  }
  // Saved before in this session: the save goes on from that write, not yet in place.
  const auto pending = pending_.find(id);
  if (pending == pending_.end()) return std::nullopt;
  return PendingText(id, pending->second);
}

void PersistedStore::ItemDeleting(const memory::ItemEntry& entry) {
  if (options_.readOnly) return;
  RequireSession("delete " + memory::Describe(entry.data));
  if (const auto write = pending_.find(entry.id); write != pending_.end()) {
    Discard(entry.id, write->second);
    pending_.erase(write);
  }
  const auto known = files_.find(entry.id);
  if (known == files_.end()) return;
  ItemFile& file = known->second;
  // By its name in the collection folder the session opened, as every write is put in place:
  // a link put in the folder's place during the pass leads nowhere.
  const HeldFolder& collection = HeldOf(file.kind);
  if (file.stamp && collection.Has(file.name) &&
      !StillAsStamped(collection, file.name, *file.stamp)) {
    throw ChangedByAnother("delete " + memory::Describe(entry.data), PathOf(file));
  }
  if (file.stamp) RemoveFile(collection, file.name);
  files_.erase(known);
}

}  // namespace ferrymark::stores::vdir
