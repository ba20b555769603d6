#include "stores/vdir/folder_backend.h"

#include <algorithm>
#include <charconv>
#include <tuple>
#include <unordered_set>
#include <utility>

#include "ferrymark/platform/error.h"
#include "stores/ical/resource.h"
#include "stores/vdir/item_files.h"
#include "stores/vdir/private_folder.h"
#include "stores/vdir/status_file.h"
#include "stores/vdir/temporary_writes.h"

namespace ferrymark::stores::vdir {
namespace {

namespace fs = std::filesystem;
using memory::ItemKind;

constexpr const char* kLockFile = ".ferrymark.lock";
constexpr const char* kTasksFolder = "tasks";
constexpr const char* kCalendarFolder = "calendar";
constexpr const char* kSpareFolder = ".ferrymark-spares";

// A file's tag is what it holds: the same text is the same version, whatever its inode or times,
// so that a copy or a touch is no change, and the tag means the same to the next session.
std::string TagOf(const FileStamp& stamp) {
  static constexpr char kHex[] = "0123456789abcdef";
  char tag[48];
  char* end = std::to_chars(tag, tag + 24, static_cast<std::int64_t>(stamp.size)).ptr;
  *end++ = '-';
  std::uint64_t value = stamp.textHash;
  for (int i = 15; i >= 0; --i, value >>= 4) end[i] = kHex[value & 0xF];
  return std::string(tag, end + 16);
}

Error InUse(const fs::path& folder) {
  return Error("The store " + folder.string() +
               " is in use by another Ferrymark pass. Wait until that pass has ended, then try "
               "again.");
}

Error NoLongerTheCollection(const fs::path& file, const fs::path& folder) {
  return Error("Cannot write " + file.string() + ": the folder " + folder.string() +
               " is no longer the collection folder this pass opened. Ferrymark writes nothing "
               "there; put the folder back, then try again.");
}

}  // namespace

FolderBackend::FolderBackend(fs::path folder, const Locale& locale, bool readOnly)
    : folder_(std::move(folder)), locale_(locale), readOnly_(readOnly) {}

FolderBackend::~FolderBackend() = default;

std::string FolderBackend::KeyOf(ItemKind kind, std::string_view name) {
  std::string key(1, kind == ItemKind::Task ? 't' : 'a');
  key += name;
  return key;
}

std::string FolderBackend::TagOf(const File& file) {
  return file.stamp ? vdir::TagOf(*file.stamp) : std::string();
}

bool FolderBackend::AtTag(const File& file, const std::string& tag) {
  return file.stamp && vdir::TagOf(*file.stamp) == tag;
}

ItemKind FolderBackend::KindOfKey(const std::string& key) {
  return key.front() == 't' ? ItemKind::Task : ItemKind::Appointment;
}

std::string FolderBackend::NameOfKey(const std::string& key) {
  return key.substr(1);
}

fs::path FolderBackend::CollectionOf(ItemKind kind) const {
  return folder_ / (kind == ItemKind::Task ? kTasksFolder : kCalendarFolder);
}

fs::path FolderBackend::PathOf(const resource::Place& place) const {
  return CollectionOf(place.collection) / place.name;
}

const HeldFolder& FolderBackend::HeldOf(ItemKind kind) const {
  return kind == ItemKind::Task ? tasks_ : calendar_;
}

std::string FolderBackend::Shown(const resource::Place& place) const {
  return "the store file " + PathOf(place).string();
}

void FolderBackend::Open(Access access) {
  if (access == Access::Session) {
    OpenSession();
  } else {
    OpenForListing();
  }
}

void FolderBackend::OpenSession() {
  if (sessionOpen_) return;
  if (readOnly_) {
    // Nothing is created: a store that does not exist yet reads as empty, where a pass could
    // create it.
    RequireWritableFolder(folder_);
    if (fs::exists(folder_) && !lock_.Take(folder_ / kLockFile, resource::FileLock::Mode::Shared)) {
      throw InUse(folder_);
    }
  } else {
    MakePrivateFolder(folder_);
    if (!lock_.Take(folder_ / kLockFile, resource::FileLock::Mode::Exclusive)) throw InUse(folder_);
  }
  try {
    // A dry run checks the collections as a pass does, so that the two fail alike.
    HoldCollections(!readOnly_);
    if (readOnly_) {
      for (const ItemKind kind : {ItemKind::Task, ItemKind::Appointment}) {
        RequireWritableFolder(CollectionOf(kind));
      }
    } else {
      RemoveTemporaries(tasks_);
      RemoveTemporaries(calendar_);
      RemoveTemporaries(HeldFolder::Open(folder_));
      spares_ = SpareFiles::Open(folder_ / kSpareFolder);
      for (auto& [key, write] : pending_) {
        if (write.spare) spares_.Hold(write.temporaryName);
        write.carried = true;
      }
    }
  } catch (...) {
    Release();
    throw;
  }
  sessionOpen_ = true;
}

void FolderBackend::OpenForListing() {
  if (!fs::is_directory(folder_)) {
    throw Error("There is no Ferrymark store at " + folder_.string() +
                ": the folder does not exist. A sync pass creates it.");
  }
  if (!lock_.Take(folder_ / kLockFile, resource::FileLock::Mode::Shared)) throw InUse(folder_);
  try {
    HoldCollections(false);
    if (!tasks_.Held() && !calendar_.Held()) {
      throw Error("The folder " + folder_.string() +
                  " is no Ferrymark store: it has neither a tasks nor a calendar folder.");
    }
  } catch (...) {
    Release();
    throw;
  }
}

void FolderBackend::Release() {
  if (sessionOpen_) SetAsideTemporaries();
  tasks_ = {};
  calendar_ = {};
  spares_ = {};
  lock_.Release();
  sessionOpen_ = false;
  stored_.reset();
}

void FolderBackend::HoldCollections(bool create) {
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

// Listing.

FolderBackend::ReadFile FolderBackend::ReadItemFile(const std::string& name, ItemKind kind) const {
  try {
    StampedText read = ReadStamped(HeldOf(kind), name);
    return {read.stamp, ical::ReadResource(read.text, kind, FileTime(read.stamp), &locale_)};
  } catch (const Error& error) {
    throw resource::Unreadable(Shown({kind, name}), error.Description());
  }
}

std::optional<std::size_t> FolderBackend::CachedHash(const CachedItem& item) const {
  const auto encoded = EncodeItem(item, locale_);
  if (!encoded) return std::nullopt;
  return ItemHash(*encoded);
}

std::vector<resource::Listed> FolderBackend::List() {
  // The cache serves the first listing; later ones know every file already by its stamp.
  std::optional<ItemCache> cache;
  if (!listed_) cache = stored_ ? std::move(stored_->cache) : ReadStoredStatus(folder_).cache;
  stored_.reset();
  std::vector<resource::Listed> listed;
  const bool knewFiles = !files_.empty();
  if (cache) files_.reserve(files_.size() + cache->Size());
  // Both folders' names first, so that the listing is made in one piece, never moved.
  std::vector<ListedFile> tasks = ItemFiles(tasks_);
  std::vector<ListedFile> appointments = ItemFiles(calendar_);
  listed.reserve(tasks.size() + appointments.size());
  const ItemCache* fromCache = cache ? &*cache : nullptr;
  const std::size_t parsed = ListCollection(ItemKind::Task, tasks, fromCache, knewFiles, listed) +
                             ListCollection(ItemKind::Appointment, appointments, fromCache,
                                            knewFiles, listed);
  // No cache served the first listing (lost, damaged, or another build's) where one could have.
  if (cache && cache->Size() == 0 && parsed > 0) cacheLost_ = true;
  // Files gone since; a new item's file waiting for the commit is not there yet. Where none
  // were known, every file known now is one just listed.
  if (knewFiles) {
    std::unordered_set<std::string> present;
    for (const resource::Listed& resource : listed) {
      present.insert(KeyOf(resource.place.collection, resource.place.name));
    }
    std::erase_if(files_, [&](const auto& file) {
      return file.second.stamp && !present.contains(file.first);
    });
  }
  listed_ = true;
  return listed;
}

std::size_t FolderBackend::ListCollection(ItemKind kind, std::vector<ListedFile>& names,
                                          const ItemCache* cache, bool knewFiles,
                                          std::vector<resource::Listed>& listed) {
  const HeldFolder& folder = HeldOf(kind);
  const std::vector<FileStatus> statuses = StatusesOf(folder, names);
  std::size_t parsed = 0;  // files read whose item the cache could keep
  for (std::size_t index = 0; index < names.size(); ++index) {
    std::string& name = names[index].name;
    std::string key = KeyOf(kind, name);
    if (const auto known = knewFiles ? files_.find(key) : files_.end(); known != files_.end()) {
      // A new item's file not in place yet, whose name another program took: the commit finds it.
      if (!known->second.stamp) continue;
      bool still = false;
      try {
        still = StillAsStamped(folder, name, statuses[index], *known->second.stamp);
      } catch (const Error&) {
        // Read below, which names the file in what it reports.
      }
      if (still) {
        resource::Listed& resource = listed.emplace_back();
        resource.place = {kind, std::move(name)};
        resource.tag = TagOf(known->second);
        continue;
      }
    } else if (cache != nullptr) {
      if (auto cached = cache->Find(kind, name)) {
        bool still = false;
        try {
          still = StillAsStamped(folder, name, statuses[index], cached->stamp);
        } catch (const Error&) {
        }
        if (still) {
          if (!cached->item) continue;
          // A file read from the cache keeps the hash of its recorded item: the item the engine
          // holds at the session's end counts for the cache only while it still encodes so.
          files_.emplace(std::move(key), File{cached->stamp, cached->itemHash});
          resource::Listed& resource = listed.emplace_back();
          if (cached->item->ownText) {
            resource.item = ical::ResourceItem{std::move(cached->item->data), cached->item->order,
                                               name.substr(0, name.size() - 4)};
          } else {
            resource.item = ical::ResourceItem{std::move(cached->item->data), cached->item->order,
                                               std::nullopt};
          }
          resource.place = {kind, std::move(name)};
          resource.tag = vdir::TagOf(cached->stamp);
          continue;
        }
      }
    }
    ReadFile read = ReadItemFile(name, kind);
    if (!read.item) {
      files_.erase(key);
      continue;
    }
    const bool own = read.item->ownUid && NamedBy({kind, name}, *read.item->ownUid);
    const std::optional<std::size_t> itemHash =
        CachedHash({read.item->data, read.item->order, own});
    if (itemHash) ++parsed;
    files_[key] = File{read.stamp, itemHash};
    resource::Listed& resource = listed.emplace_back();
    resource.place = {kind, std::move(name)};
    resource.tag = vdir::TagOf(read.stamp);
    resource.item = std::move(read.item);
  }
  return parsed;
}

// Reading and writing one file.

void FolderBackend::ChangedByAnother(const resource::Place& place) const {
  throw resource::Conflict("another program changed or removed its file " + PathOf(place).string());
}

FolderBackend::File& FolderBackend::StillAtTag(const resource::Place& place,
                                               const std::string& tag) {
  const auto known = files_.find(KeyOf(place.collection, place.name));
  if (known == files_.end() || !AtTag(known->second, tag)) ChangedByAnother(place);
  File& file = known->second;
  bool unchanged = false;
  try {
    unchanged = !file.stamp || StillAsStamped(HeldOf(place.collection), place.name, *file.stamp);
  } catch (const Error&) {
  }
  if (!unchanged) ChangedByAnother(place);
  return file;
}

std::optional<resource::Listed> FolderBackend::Read(const resource::Place& place) {
  const HeldFolder& folder = HeldOf(place.collection);
  if (!folder.Has(place.name)) return std::nullopt;
  StampedText read;
  try {
    read = ReadStamped(folder, place.name);
  } catch (const Error& error) {
    throw resource::Unreadable(Shown(place), error.Description());
  }
  const std::string key = KeyOf(place.collection, place.name);
  files_[key] = File{read.stamp, std::nullopt};
  resource::Listed listed;
  listed.place = place;
  listed.tag = vdir::TagOf(read.stamp);
  listed.text = std::move(read.text);
  listed.resourceTime = FileTime(read.stamp);
  return listed;
}

resource::Fetched FolderBackend::Fetch(const resource::Place& place, const std::string& tag) {
  const std::string key = KeyOf(place.collection, place.name);
  const auto known = files_.find(key);
  if (known == files_.end() || !AtTag(known->second, tag)) ChangedByAnother(place);
  File& file = known->second;
  const auto pending = pending_.find(key);
  if (file.stamp) {
    // Read and compared in one go, so that the text the save starts from is the one checked.
    std::optional<StampedText> now;
    try {
      now = ReadStamped(HeldOf(place.collection), place.name);
    } catch (const Error&) {
    }
    if (!now || now->stamp.textHash != file.stamp->textHash) ChangedByAnother(place);
    file.stamp = now->stamp;
    // Saved before in this session: the save goes on from that write, not yet in place.
    if (pending == pending_.end()) return {std::move(now->text), FileTime(now->stamp)};
    return {PendingText(key, pending->second), FileTime(now->stamp)};
  }
  if (pending == pending_.end()) ChangedByAnother(place);
  return {PendingText(key, pending->second), DateTime()};
}

resource::Place FolderBackend::NewPlace(const memory::ItemData& item, std::string& uid) {
  std::string name = uid + ".ics";
  while (fs::exists(fs::symlink_status(CollectionOf(item.kind) / name))) {
    uid = ical::NewUuid();
    name = uid + ".ics";
  }
  return {item.kind, std::move(name)};
}

bool FolderBackend::NamedBy(const resource::Place& place, const std::string& uid) const {
  return place.name.size() == uid.size() + 4 && place.name.starts_with(uid) &&
         place.name.ends_with(".ics");
}

std::optional<std::string> FolderBackend::Put(const resource::Place& place, const std::string& text,
                                              const std::optional<std::string>& ifMatch,
                                              const resource::Mirrored& written) {
  const std::string key = KeyOf(place.collection, place.name);
  File* file = nullptr;
  if (ifMatch) {
    file = &StillAtTag(place, *ifMatch);
  } else if (const auto known = files_.find(key); known != files_.end()) {
    // A new item saved again before its file is in place.
    if (known->second.stamp) ChangedByAnother(place);
    file = &known->second;
  }
  PendingWrite write = WritePending(place, text);
  // Saved again before its last write was put in place: only the latest counts.
  if (const auto earlier = pending_.find(key); earlier != pending_.end()) {
    DiscardWrite(key, earlier->second);
  }
  pending_[key] = std::move(write);
  // What the store writes alone reads back as the item saved (the item-file fuzzer holds it to
  // that), so the cache can take it as the file's item.
  const std::optional<std::size_t> itemHash =
      written.own ? CachedHash({*written.item, written.statedOrder, true}) : std::nullopt;
  if (file == nullptr) {
    files_.emplace(key, File{std::nullopt, itemHash});
    return std::nullopt;
  }
  file->itemHash = itemHash;
  // Until the write is in place, the file on disk is still the one read.
  if (!file->stamp) return std::nullopt;
  return TagOf(*file);
}

void FolderBackend::Delete(const resource::Place& place, const std::string& tag) {
  const std::string key = KeyOf(place.collection, place.name);
  if (const auto write = pending_.find(key); write != pending_.end()) {
    DiscardWrite(key, write->second);
    pending_.erase(write);
  }
  const auto known = files_.find(key);
  if (known == files_.end()) return;
  if (!AtTag(known->second, tag)) ChangedByAnother(place);
  File& file = known->second;
  // By its name in the collection folder the session opened, as every write is put in place:
  // a link put in the folder's place during the pass leads nowhere.
  const HeldFolder& collection = HeldOf(place.collection);
  if (file.stamp && collection.Has(place.name) &&
      !StillAsStamped(collection, place.name, *file.stamp)) {
    ChangedByAnother(place);
  }
  if (file.stamp) RemoveFile(collection, place.name);
  files_.erase(known);
}

void FolderBackend::Discard(const resource::Place& place) {
  const std::string key = KeyOf(place.collection, place.name);
  if (const auto write = pending_.find(key); write != pending_.end()) {
    DiscardWrite(key, write->second);
    pending_.erase(write);
  }
  if (const auto known = files_.find(key); known != files_.end() && !known->second.stamp) {
    files_.erase(known);
  }
}

// Pending writes.

FolderBackend::PendingWrite FolderBackend::WritePending(const resource::Place& place,
                                                        std::string_view text) {
  const fs::path folder = CollectionOf(place.collection);
  const HeldFolder& collection = HeldOf(place.collection);
  // The write lands in the folder this pass opened: whatever took the folder's place fails the
  // save now, rather than the commit later.
  if (!collection.IsAt(folder)) throw NoLongerTheCollection(folder / place.name, folder);
  if (spares_.Reaches(collection.Device())) return {spares_.Write(text), true, TextHash(text)};
  return {WriteTemporary(collection, place.name, text), false, TextHash(text)};
}

std::string FolderBackend::PendingText(const std::string& key, const PendingWrite& write) const {
  if (write.setAside) return *write.setAside;
  if (write.spare) return ReadStamped(spares_.PathOf(write.temporaryName)).text;
  return ReadStamped(HeldOf(KindOfKey(key)), write.temporaryName).text;
}

void FolderBackend::DiscardWrite(const std::string& key, const PendingWrite& write) {
  if (write.spare) {
    spares_.Free(write.temporaryName);
  } else if (!write.temporaryName.empty()) {
    DiscardTemporary(HeldOf(KindOfKey(key)), write.temporaryName);
  }
}

void FolderBackend::SetAsideTemporaries() {
  for (auto& [key, write] : pending_) {
    if (write.spare || write.temporaryName.empty()) continue;
    const HeldFolder& folder = HeldOf(KindOfKey(key));
    if (!write.setAside) {
      try {
        write.setAside =
            std::make_shared<const std::string>(ReadStamped(folder, write.temporaryName).text);
      } catch (const Error&) {
        // Gone: the next commit fails on it, naming the file.
        continue;
      }
    }
    DiscardTemporary(folder, write.temporaryName);
    write.temporaryName.clear();
  }
}

void FolderBackend::WriteSetAsideTemporaries() {
  for (auto& [key, write] : pending_) {
    if (!write.setAside || !write.temporaryName.empty()) continue;
    write.temporaryName = WriteTemporary(HeldOf(KindOfKey(key)), NameOfKey(key), *write.setAside);
  }
}

void FolderBackend::Commit(const resource::RecordsOfItems& items,
                           const resource::CommitOutcome& outcome) {
  // Without a session the collection folders are not held: what is pending waits for one.
  if (!sessionOpen_ || readOnly_) return;
  if (pending_.empty()) {
    // A session that writes nothing leaves the store's files as they were, its cache too, unless
    // no cache served its opening: then the cache is written once, so that every later opening
    // does not parse every file again until some pass writes.
    if (std::exchange(cacheLost_, false) && CacheSection().Kept()) UpdateCache(items());
    return;
  }
  cacheLost_ = false;  // written below with the rest
  WriteSetAsideTemporaries();
  SyncFileSystem(tasks_);
  if (calendar_.Device() != tasks_.Device()) SyncFileSystem(calendar_);
  if (beforeFilesReplaced) beforeFilesReplaced();
  std::optional<Error> failure;
  std::vector<fs::path> leftAlone;
  for (auto write = pending_.begin(); write != pending_.end();) {
    const resource::Place place{KindOfKey(write->first), NameOfKey(write->first)};
    try {
      if (PutWriteInPlace(write->first, write->second)) {
        outcome(place, TagOf(files_.at(write->first)));
      } else {
        DiscardWrite(write->first, write->second);
        leftAlone.push_back(PathOf(place));
        if (!files_.at(write->first).stamp) files_.erase(write->first);
        outcome(place, std::nullopt);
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
  UpdateCache(items());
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

bool FolderBackend::PutWriteInPlace(const std::string& key, const PendingWrite& write) {
  const ItemKind kind = KindOfKey(key);
  const std::string name = NameOfKey(key);
  File& file = files_.at(key);
  // Until the write is in place, the item's stamp is that of the file it replaces.
  std::optional<FileStamp>& stamp = file.stamp;
  const fs::path path = CollectionOf(kind) / name;
  const HeldFolder& folder = HeldOf(kind);
  // Checked at the save too; the folder may have been swapped since.
  if (!folder.IsAt(CollectionOf(kind))) throw NoLongerTheCollection(path, CollectionOf(kind));
  // A spare is the store's own, yet another pass of it could have taken a write's spare between
  // two sessions of this one.
  if (write.spare && write.carried) {
    const fs::path spare = spares_.PathOf(write.temporaryName);
    std::optional<std::size_t> hash;
    try {
      hash = ReadStamped(spare).stamp.textHash;
    } catch (const Error&) {
    }
    if (hash != write.textHash) {
      throw Error("Cannot replace " + path.string() + ": what this pass wrote for it in " +
                  spare.string() + " was changed or removed since. Run the pass again.");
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

void FolderBackend::UpdateCache(const std::vector<resource::Mirrored>& items) {
  // Written with the status as it stands, which the status file holds beside the cache.
  const StoredStatus stored = ReadStoredStatus(folder_);
  const ItemCache& cache = stored.cache;
  // The new cache is written in order of collection and name, as the next opening lists the
  // files: its lookups then walk the cache from front to back.
  struct Recorded {
    const resource::Mirrored* item;
    File* file;
    // Its save is not in place yet (the commit failed): the file still holds what it held.
    bool pending;
  };
  std::vector<Recorded> recorded;
  recorded.reserve(items.size());
  for (const resource::Mirrored& item : items) {
    const std::string key = KeyOf(item.place->collection, item.place->name);
    const auto known = files_.find(key);
    if (known == files_.end() || !known->second.stamp) continue;
    recorded.push_back({&item, &known->second, pending_.contains(key)});
  }
  const auto order = [](const Recorded& record) {
    return std::tie(record.item->place->collection, record.item->place->name);
  };
  std::sort(recorded.begin(), recorded.end(),
            [&](const Recorded& a, const Recorded& b) { return order(a) < order(b); });

  StatusWriter newCache(folder_, stored.status ? std::optional(stored.status->View()) : std::nullopt);
  auto next = recorded.begin();
  const auto addItem = [&](const Recorded& record) {
    const resource::Place& place = *record.item->place;
    File& file = *record.file;
    // Checked now, while its text is at hand, rather than read again when the store is next
    // opened; a file another program changed in the meantime is recorded as it was stamped,
    // which the next opening tells from what it now holds.
    SettleRacyStamp(HeldOf(place.collection), place.name, *file.stamp);
    // Recorded for the file as it is: kept as it stands.
    if (const auto known = cache.Find(place.collection, place.name);
        known && known->item && SameStamp(known->stamp, *file.stamp)) {
      newCache.AddCached(cache.Encoded(place.collection, place.name));
      return;
    }
    // Else the engine's item, while it is still what the file was read or written as.
    if (!file.itemHash || record.pending) return;
    const auto item =
        EncodeItem({*record.item->item, record.item->statedOrder, record.item->own}, locale_);
    if (item && ItemHash(*item) == *file.itemHash) {
      newCache.AddCached(EncodeEntry(place.collection, place.name, *file.stamp, &*item));
    }
  };
  // Files without an item (another program's) stay as recorded, in their place among the items.
  cache.ForEach([&](ItemKind kind, std::string_view name, std::string_view bytes) {
    for (; next != recorded.end() && order(*next) < std::tie(kind, name); ++next) addItem(*next);
    if (next != recorded.end() && order(*next) == std::tie(kind, name)) return;
    if (const auto known = cache.Find(kind, name); known && !known->item) newCache.AddCached(bytes);
  });
  for (; next != recorded.end(); ++next) addItem(*next);
  try {
    newCache.Finish();
  } catch (const Error&) {
    // The file stays as it was, the status too: the next opening parses what this one would
    // have cached.
  }
}

// The sync status.

std::optional<resource::SharedText> FolderBackend::ReadStatus() {
  // Read with the cache, which the first listing then takes.
  StoredStatus stored = ReadStoredStatus(folder_, !listed_);
  std::optional<resource::SharedText> status = std::move(stored.status);
  if (!listed_) stored_ = std::move(stored);
  return status;
}

void FolderBackend::WriteStatus(const resource::StatusText& text) {
  // With the cache as the last write of the file left it.
  StatusWriter writer(folder_, text);
  writer.CarryCache();
  writer.Finish();
}

}  // namespace ferrymark::stores::vdir
