#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "ferrymark/platform/error.h"
#include "stores/resource/backend.h"
#include "stores/vdir/held_folder.h"
#include "stores/vdir/item_cache.h"

// What the store folder keeps between passes besides its items, in one file: the sync status
// (what the store last agreed with each file, sync_status.h) and the cache of items (what each
// file read as, item_cache.h). Both are replaced together, durably, so that the file always
// holds the latest of each. Either part may be lost or damaged alone: a status that cannot be
// trusted costs telling other programs' changes by their times alone, once; a cache, parsing.
namespace ferrymark::stores::vdir {

class InFile;

struct StoredStatus {
  std::optional<resource::SharedText> status;  // none when there is none or it cannot be trusted
  ItemCache cache;
};

// The status of the store folder, and its cache unless told not to. Where there is no status
// file, the two files that earlier versions kept instead (.ferrymark-status, .ferrymark.cache)
// are read, until the next write of the status file takes their place.
StoredStatus ReadStoredStatus(const std::filesystem::path& folder, bool withCache = true);

// A new status file: the status first, then the cache entry by entry (from EncodeEntry, or as
// an ItemCache holds them), in order of collection and name. It goes to a temporary file as it
// comes, so that a large store's cache is never held whole.
class StatusWriter {
 public:
  // What fails on the way is told by Finish, which then replaces nothing. The status is written
  // from where the caller holds it, or as its pieces come, never copied whole.
  StatusWriter(const std::filesystem::path& folder, std::optional<std::string_view> status);
  StatusWriter(const std::filesystem::path& folder, const resource::StatusText& status);
  ~StatusWriter();
  StatusWriter(const StatusWriter&) = delete;
  StatusWriter& operator=(const StatusWriter&) = delete;

  void AddCached(std::string_view entry);
  // In place of AddCached: the cache as the status file in place holds it, or the earlier
  // versions' cache file where there is none.
  void CarryCache();
  // Puts the file in place of the one before, durably, and removes the earlier versions' files.
  // Throws ferrymark::Error naming what failed; without Finish nothing is replaced.
  void Finish();

 private:
  struct Written {};
  StatusWriter(const std::filesystem::path& folder, const std::optional<resource::StatusText>& status,
               Written);
  void Put(std::string_view bytes);
  void Flush();
  // The file's bytes from `at` to its end.
  void CopyFrom(const InFile& file, std::uint64_t at);

  std::optional<Error> failure_;  // the first, after which nothing more is written
  HeldFolder store_;
  std::string temporary_;
  int fd_ = -1;
  std::string buffer_;
  CacheSection cache_;
  bool cacheBegun_ = false;
  bool carried_ = false;
};

}  // namespace ferrymark::stores::vdir
