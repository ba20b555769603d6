#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ferrymark/platform/locale.h"
#include "stores/resource/backend.h"
#include "stores/resource/file_lock.h"
#include "stores/vdir/file_stamps.h"
#include "stores/vdir/held_folder.h"
#include "stores/vdir/item_cache.h"
#include "stores/vdir/item_files.h"
#include "stores/vdir/spare_files.h"
#include "stores/vdir/status_file.h"

namespace ferrymark::stores::vdir {

// The store folder as a backend of the mirror: a collection folder for each kind, one file per
// item. A file's tag is what it holds (its size and the hash of its text), checked by its stamp;
// saves wait in spare or temporary files until the commit puts them in place together, and the
// cache of items records what each file read as, so that an opening parses only what changed.
class FolderBackend final : public resource::Backend {
 public:
  FolderBackend(std::filesystem::path folder, const Locale& locale, bool readOnly);
  ~FolderBackend() override;
  FolderBackend(const FolderBackend&) = delete;
  FolderBackend& operator=(const FolderBackend&) = delete;

  // A session creates the store unless read-only, takes the lock and holds the collection
  // folders open; a listing holds the folders of an existing store. Close gives the folders and
  // the lock back; writes still pending wait for the next session.
  void Open(Access access) override;
  void Close() override { Release(); }
  std::vector<std::string> Notices(const std::vector<resource::Mirrored>&) const override {
    return {};
  }

  // Called by the commit once the writes are durable and before they are put in place.
  std::function<void()> beforeFilesReplaced;

  std::string Shown(const resource::Place& place) const override;
  std::vector<resource::Listed> List() override;
  std::optional<resource::Listed> Read(const resource::Place& place) override;
  resource::Fetched Fetch(const resource::Place& place, const std::string& tag) override;
  resource::Place NewPlace(const memory::ItemData& item, std::string& uid) override;
  bool NamedBy(const resource::Place& place, const std::string& uid) const override;
  std::optional<std::string> Put(const resource::Place& place, const std::string& text,
                                 const std::optional<std::string>& ifMatch,
                                 const resource::Mirrored& written) override;
  void Delete(const resource::Place& place, const std::string& tag) override;
  void Discard(const resource::Place& place) override;
  // Puts the writes in place, together and durably. A file that another program changed or
  // removed since the store read it is left as that program left it, and the write is dropped;
  // that is reported once every other write is in place.
  void Commit(const resource::RecordsOfItems& items,
              const resource::CommitOutcome& outcome) override;
  bool WritesAtCommit() const override { return true; }
  // Kept in the store's status file with the cache (status_file.h), written as the item files
  // are.
  std::optional<resource::SharedText> ReadStatus() override;
  void WriteStatus(const resource::StatusText& text) override;

 private:
  // A file as the backend last read or wrote it. Its tag is TagOf its stamp.
  struct File {
    std::optional<FileStamp> stamp;  // none until a new item's file is in place
    // The hash of the item as the cache keeps it, as the file was read or written: the engine's
    // item counts for the cache only while it still hashes so. None when the cache cannot keep
    // it.
    std::optional<std::size_t> itemHash;
  };
  // A save written where it waits to be put in place. A fsync for every item took nine tenths
  // of a pass.
  struct PendingWrite {
    // A spare's, or a temporary file's beside the item's file; empty while set aside (below).
    std::string temporaryName;
    bool spare = false;
    std::size_t textHash = 0;
    // Left pending by an earlier session: its spare was unguarded between the two.
    bool carried = false;
    // The text of a temporary file's write left pending when its session ended. The file lived
    // in the collection folder that session held, which the next one may not find in its place
    // (and clears of temporary files when it does): the next commit writes it anew. Held apart,
    // since a pass's writes seldom have one.
    std::shared_ptr<const std::string> setAside = nullptr;
  };
  // A file listed and read: its item unless it holds none.
  struct ReadFile {
    FileStamp stamp;
    std::optional<ical::ResourceItem> item;
  };

  void OpenSession();
  void OpenForListing();
  void Release();
  static std::string KeyOf(memory::ItemKind kind, std::string_view name);
  // The file's tag; empty until a new item's file is in place.
  static std::string TagOf(const File& file);
  // Whether the file is at the tag.
  static bool AtTag(const File& file, const std::string& tag);
  static memory::ItemKind KindOfKey(const std::string& key);
  static std::string NameOfKey(const std::string& key);
  std::filesystem::path CollectionOf(memory::ItemKind kind) const;
  std::filesystem::path PathOf(const resource::Place& place) const;
  const HeldFolder& HeldOf(memory::ItemKind kind) const;
  // Opens the collection folders as real folders inside the store, creating missing ones when
  // told to; otherwise a missing one reads as empty.
  void HoldCollections(bool create);
  // Throws the conflict naming the file.
  [[noreturn]] void ChangedByAnother(const resource::Place& place) const;
  // The file's state at the tag, checked unchanged on disk; the conflict when it is not.
  File& StillAtTag(const resource::Place& place, const std::string& tag);

  ReadFile ReadItemFile(const std::string& name, memory::ItemKind kind) const;
  std::optional<std::size_t> CachedHash(const CachedItem& item) const;
  // The number of files it parsed whose item the cache could keep. `knewFiles`: whether files_
  // held any before the listing began (else none of those listed is in it yet).
  std::size_t ListCollection(memory::ItemKind kind, std::vector<ListedFile>& names,
                             const ItemCache* cache, bool knewFiles,
                             std::vector<resource::Listed>& listed);

  PendingWrite WritePending(const resource::Place& place, std::string_view text);
  std::string PendingText(const std::string& key, const PendingWrite& write) const;
  void DiscardWrite(const std::string& key, const PendingWrite& write);
  // Puts one write in place; false when another program changed or took its file first.
  bool PutWriteInPlace(const std::string& key, const PendingWrite& write);
  // Temporary files of writes still pending as their session ends, taken out of its folders
  // and kept as text; and written again into the next session's, before they are synced.
  void SetAsideTemporaries();
  void WriteSetAsideTemporaries();
  // Records in the cache what each file reads as, as far as the store knows it.
  void UpdateCache(const std::vector<resource::Mirrored>& items);

  std::filesystem::path folder_;
  const Locale& locale_;
  bool readOnly_;
  resource::FileLock lock_;
  HeldFolder tasks_;
  HeldFolder calendar_;
  SpareFiles spares_;
  bool sessionOpen_ = false;
  bool listed_ = false;  // the first listing, which reads the cache, is done
  // No cache served the first listing, which parsed files one could keep: the commit writes one.
  bool cacheLost_ = false;
  // The status file as ReadStatus read it, whose cache the first listing takes.
  std::optional<StoredStatus> stored_;
  std::unordered_map<std::string, File> files_;  // by KeyOf
  std::map<std::string, PendingWrite> pending_;  // by KeyOf
};

}  // namespace ferrymark::stores::vdir
