#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "stores/resource/file_lock.h"

// What a collection's last listing found, kept between passes so that a pass fetches only what
// changed: the sync token, the hrefs with their ETags, and each item's text under its ETag.
// Nothing in it is a secret; losing or spoiling it only costs one full fetch.
namespace ferrymark::stores::caldav {

// $XDG_CACHE_HOME/ferrymark, ~/.cache/ferrymark without it; nullopt when neither is known.
std::optional<std::filesystem::path> DefaultCacheFolder();

struct CachedState {
  bool syncOffered = true;                   // false: the server refused sync-collection
  std::string syncToken;                     // empty: none
  std::map<std::string, std::string> etags;  // href -> ETag at the token
};

// One collection's cache: a folder under the cache folder named from the collection URL, 0700,
// with files 0600 written whole and renamed into place. Its folders are used only while they are
// this user's own with mode 0700 (else nothing is kept), links in them are never followed, and
// each file is written to a temporary file made new.
class CollectionCache {
 public:
  // No folder: nothing is kept.
  CollectionCache(std::optional<std::filesystem::path> cacheFolder, const std::string& url);
  ~CollectionCache();
  CollectionCache(const CollectionCache&) = delete;
  CollectionCache& operator=(const CollectionCache&) = delete;

  // The state of the last listing; empty when there is none or it does not read.
  CachedState ReadState() const;
  void WriteState(const CachedState& state);
  // The text of an item as it was at that ETag; nullopt when not kept.
  std::optional<std::string> ReadItem(const std::string& href, const std::string& etag) const;
  void WriteItem(const std::string& href, const std::string& etag, const std::string& text);
  void ForgetItem(const std::string& href);

 private:
  std::string ItemName(const std::string& href) const;
  // The collection's folder, opened once and held; made when `create`. -1 when it is none to
  // trust.
  int Folder(bool create) const;

  std::optional<std::filesystem::path> folder_;
  std::string url_;
  mutable int folderFd_ = -1;
};

// The collections a store's passes use, as decoded URLs; empty where none is kept. With each,
// the --task-list or --calendar text that chose it, empty where none was given.
struct RememberedCollections {
  std::string tasks;
  std::string calendar;
  std::string tasksNamed;
  std::string calendarNamed;
};

// A store's own folder in the cache, beside its collections' and as private: the lock that keeps
// the store to one pass at a time on this machine, and the collections its first pass chose.
class StoreCache {
 public:
  // `storeKey` names the store: its URL and user. No folder: nothing is kept, and no pass may
  // write.
  StoreCache(std::optional<std::filesystem::path> cacheFolder, const std::string& storeKey);
  ~StoreCache();
  StoreCache(const StoreCache&) = delete;
  StoreCache& operator=(const StoreCache&) = delete;

  // Takes the lock without waiting: exclusive for a pass that writes, shared for one that only
  // reads. False when another pass holds it. A writing pass without a private folder to hold
  // the lock in throws ferrymark::Error saying why.
  bool Lock(resource::FileLock::Mode mode);
  void Unlock() { lock_.Release(); }

  // Empty when none are kept or the file does not read.
  RememberedCollections ReadCollections() const;
  void WriteCollections(const RememberedCollections& collections);
  // The store's sync status, kept durably beside them; nullopt when none is kept. Writing throws
  // ferrymark::Error saying what could not be written.
  std::optional<std::string> ReadStatus() const;
  void WriteStatus(const std::string& text);

 private:
  int Folder(bool create) const;

  std::optional<std::filesystem::path> folder_;
  std::string key_;
  mutable int folderFd_ = -1;
  resource::FileLock lock_;
};

}  // namespace ferrymark::stores::caldav
