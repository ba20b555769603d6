#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ferrymark/platform/locale.h"
#include "stores/memory/item_data.h"
#include "stores/vdir/file_stamps.h"

// What each item file of a store read as, kept in the store folder between passes, so that
// opening a store parses only the files that changed since. Nothing in it is taken on trust: an
// entry counts only for a file whose stamp (device, inode, size, times, and where the times
// cannot tell, the text's hash) is still the one recorded; the whole cache counts only for the
// build of the program and of libical and the local time zone that wrote it, and only when its
// checksum holds. A cache that fails any of this costs parsing, never a wrong read.
namespace ferrymark::stores::vdir {

struct CachedItem {
  memory::ItemData data;
  std::optional<std::uint64_t> order;
  bool ownText = false;  // the file is all the store's own writing (see ical::ResourceItem)
};

struct CacheEntry {
  FileStamp stamp;
  std::optional<CachedItem> item;  // nullopt: the file holds no item of its collection
  // The hash of the item's bytes as recorded, which EncodeItem gives again for the same item.
  std::size_t itemHash = 0;
};

// An item as the cache holds it; nullopt when it holds a value the cache does not keep (its file
// is then parsed at every opening).
std::optional<std::string> EncodeItem(const CachedItem& item, const Locale& locale);
// One file's entry, with its item as EncodeItem gave it, or none for a file without an item.
std::string EncodeEntry(memory::ItemKind collection, std::string_view name,
                        const FileStamp& stamp, const std::string* item);

class ItemCache {
 public:
  // The cache of the store folder; empty when there is none or it cannot be trusted.
  static ItemCache Read(const std::filesystem::path& folder);
  // The entry of a file, as recorded; nullopt when there is none. Whether it still holds is the
  // caller's to check, against the stamp.
  std::optional<CacheEntry> Find(memory::ItemKind collection, std::string_view name) const;
  // The recorded bytes of the entry, to keep it in a new cache as it is.
  std::string_view Encoded(memory::ItemKind collection, std::string_view name) const;
  std::size_t Size() const { return index_.size(); }
  // Every entry's collection, name and bytes, in order.
  template <typename Visit>
  void ForEach(Visit&& visit) const {
    for (const Place& place : index_) {
      visit(place.collection == 0 ? memory::ItemKind::Task : memory::ItemKind::Appointment,
            place.name, std::string_view(bytes_).substr(place.offset, place.size));
    }
  }

 private:
  struct Place {
    int collection;
    std::string_view name;
    std::size_t offset;  // of the entry in bytes_
    std::size_t size;
  };
  const Place* Locate(memory::ItemKind collection, std::string_view name) const;

  std::string bytes_;
  std::vector<Place> index_;  // by collection, then name
  // Where the last lookup ended: a store asks for its files in the order of their names, so the
  // next one is mostly the place after it.
  mutable std::size_t next_ = 0;
};

// A new cache, entry by entry (from EncodeEntry, or as an ItemCache holds them), in order of
// collection and name.
// It goes to a temporary file as it comes, so that a large store's cache is never held whole.
class CacheWriter {
 public:
  explicit CacheWriter(const std::filesystem::path& folder);
  ~CacheWriter();
  CacheWriter(const CacheWriter&) = delete;
  CacheWriter& operator=(const CacheWriter&) = delete;

  void Add(std::string_view entry);
  // Replaces the cache of the store folder, atomically; not made durable, since a lost or torn
  // cache costs only parsing. Failures are passed over. Without it, nothing is replaced.
  void Finish();

 private:
  void Put(std::string_view bytes);
  void Flush();

  std::filesystem::path file_;
  std::uint64_t fingerprint_;
  std::filesystem::path temporary_;
  std::ofstream stream_;
  std::string buffer_;
  std::uint64_t checksum_ = 0xcbf29ce484222325ULL;
};

}  // namespace ferrymark::stores::vdir
