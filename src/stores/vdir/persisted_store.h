#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "ferrymark/outlook/object_model.h"
#include "stores/resource/session_store.h"
#include "ferrymark/stores/vdir/store.h"
#include "stores/memory/engine.h"
#include "stores/ical/file_lock.h"
#include "stores/vdir/file_stamps.h"
#include "stores/vdir/held_folder.h"
#include "stores/vdir/spare_files.h"
#include "stores/vdir/item_cache.h"
#include "stores/ical/ical.h"
#include "stores/ical/mapping.h"

namespace ferrymark::stores::vdir {

// The engine and the folder it is persisted in: loads the folder into the engine and writes
// every save and delete the engine reports to the item's file.
class PersistedStore final : public resource::SessionStore, public memory::EngineObserver {
 public:
  PersistedStore(std::filesystem::path folder, const Clock& clock, const Locale& locale,
                 VdirStore::Options options);
  ~PersistedStore() override;
  PersistedStore(const PersistedStore&) = delete;
  PersistedStore& operator=(const PersistedStore&) = delete;

  // A session's start: creates the store unless read-only, takes the lock and loads the items;
  // a later session reads again the files that other programs changed, added or removed since.
  void OpenSession() override;
  // Puts the session's saves into their files, together and durably. A file that another
  // program changed or removed since the store read it is left as that program left it, and
  // the save is dropped; that is reported once every other write is in place. Any other
  // failure leaves the writes it could not finish pending, for the next try.
  void CommitWrites() override;
  // Gives the lock back, after committing what is pending as far as it goes; saving then fails
  // until the next session.
  void CloseSession() override;
  // Loads the items without a session.
  void Open();

  memory::Store& Items() override { return items_; }
  const VdirStore::WriteCounts& Writes() const { return writes_; }
  const std::filesystem::path& Folder() const { return folder_; }

  std::function<void()> beforeFilesReplaced;

  void ItemSaving(const memory::ItemEntry& entry, const memory::ItemData& saved) override;
  void ItemDeleting(const memory::ItemEntry& entry) override;
  void ItemUnchanged(const memory::ItemEntry& entry) override;

 private:
  // An item's file. Its text, and what its item says there, are read again when the item is
  // saved: holding them for every file would cost the store more than all else it holds.
  struct ItemFile {
    // Its name in the collection of its kind: a whole path for each of many thousand files
    // costs the store more than its name does.
    std::string name;
    memory::ItemKind kind = memory::ItemKind::Task;
    std::uint64_t order = 0;
    bool orderWritten = false;
    // The file on disk as the store last read or wrote it; none until a new item's file is in
    // place.
    std::optional<FileStamp> stamp;
    // The file is all the store's own writing, under the UID its name gives: a save writes it
    // anew, with no other program's lines to keep.
    bool ownText = false;
    // The hash of the item as the cache keeps it, as the file was read or written: the engine's
    // item counts for the cache only while it still hashes so (it may have been changed since,
    // and not saved). None when the cache cannot keep it.
    std::optional<std::size_t> itemHash;
  };
  // The item is made the engine's entry as it is read, so that a large store's opening does not
  // hold each item's fields a second time, in its list of files, until their places are known.
  struct FoundFile {
    ItemFile file;
    std::shared_ptr<memory::ItemEntry> item;
    std::optional<std::uint64_t> order;
    // The item's time as the cache knew it, where another program changed the file since.
    std::optional<DateTime> changedFrom = std::nullopt;
  };
  // A file as read: its stamp, and its item unless it holds none.
  struct ReadFile {
    FileStamp stamp;
    std::optional<FoundFile> found;
  };

  // Opens the collection folders as real folders inside the store, creating missing ones when
  // told to; otherwise a missing one reads as empty.
  void HoldCollections(bool create);
  void ReleaseCollections();
  // Reads every file, each from the cache while its stamp still holds.
  void LoadOnce();
  // The item of a file in a collection of that kind; none for a file without one, which is
  // another program's and left as it is. Throws the store's "cannot be read" Error.
  ReadFile ReadItemFile(const std::string& name, memory::ItemKind kind) const;
  // The cache's copy of the item of the file.
  static CachedItem CachedCopy(const ItemFile& file, const memory::ItemData& data);
  std::optional<std::size_t> CachedHash(const ItemFile& file, const memory::ItemData& data) const;
  // Records in the cache what each file reads as, as far as the store knows it.
  void UpdateCache();
  void ReloadChangedFiles();
  void ReloadCollection(memory::ItemKind kind);
  void Write(const memory::ItemEntry& entry, const memory::ItemData& saved);
  // The text a save of the item changes: its file's, when no other program changed it since the
  // store read it (else the save fails), or that of its last save still waiting to be put in
  // place; nullopt when the item has neither.
  std::optional<std::string> TextBeforeSave(std::uint64_t id, ItemFile& file,
                                            const std::string& action);
  // Throws, naming the file, when another program changed or removed it since the store read it.
  void RequireUnchanged(ItemFile& file, const std::string& action);
  void RequireSession(const std::string& action) const;
  std::filesystem::path CollectionOf(memory::ItemKind kind) const;
  std::filesystem::path PathOf(const ItemFile& file) const;
  // The collection folder of the kind as the session holds it open.
  const HeldFolder& HeldOf(memory::ItemKind kind) const;

  std::filesystem::path folder_;
  const Locale& locale_;
  VdirStore::Options options_;
  memory::Store items_;
  memory::Store::Engine& engine_;
  VdirStore::WriteCounts writes_;
  ical::FileLock lock_;
  HeldFolder tasks_;
  HeldFolder calendar_;
  SpareFiles spares_;
  bool sessionOpen_ = false;
  bool loaded_ = false;
  std::unordered_map<std::uint64_t, ItemFile> files_;  // by the engine's item id
  // Saves written to temporary files and not yet in place, by the engine's item id: a fsync for
  // every item took nine tenths of a pass.
  struct PendingWrite {
    // A spare's, or a temporary file's beside the item's file; empty while set aside (below).
    std::string temporaryName;
    bool spare = false;
    std::size_t textHash = 0;
    // Left pending by an earlier session: its spare was unguarded between the two.
    bool carried = false;
    // The text of a temporary file's write left pending when its session ended. The file lived
    // in the collection folder that session held, which the next one may not find in its place
    // (and clears of temporary files when it does): the next commit writes it anew.
    std::optional<std::string> setAside = std::nullopt;
  };
  // Writes the text for the item's file where it waits to be put in place: in a spare where the
  // collection's files can be exchanged with one, else in a temporary file beside the file.
  // Throws, naming the folder, when the collection's path no longer leads to the folder held.
  PendingWrite WritePending(const std::filesystem::path& file, std::string_view text);
  std::filesystem::path TemporaryOf(std::uint64_t id, const PendingWrite& write) const;
  std::string PendingText(std::uint64_t id, const PendingWrite& write) const;
  // Temporary files of writes still pending as their session ends, taken out of its folders
  // and kept as text; and written again into the next session's, before they are synced.
  void SetAsideTemporaries();
  void WriteSetAsideTemporaries();
  // A pending write no longer wanted.
  void Discard(std::uint64_t id, const PendingWrite& write);
  // Puts one write in place; false when another program changed or took its file first.
  bool PutWriteInPlace(std::uint64_t id, const PendingWrite& write);
  std::map<std::uint64_t, PendingWrite> pending_;
  std::uint64_t lastOrder_ = 0;
};

}  // namespace ferrymark::stores::vdir
