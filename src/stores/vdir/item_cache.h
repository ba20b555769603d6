#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ferrymark/platform/locale.h"
#include "stores/memory/item_data.h"
#include "stores/resource/shared_text.h"
#include "stores/vdir/file_stamps.h"

// What each item file of a store read as, kept in the store's status file (status_file.h) between
// passes, so that opening a store parses only the files that changed since. Nothing in it is taken
// on trust: an entry counts only for a file whose stamp (device, inode, size, times, and where the
// times cannot tell, the text's hash) is still the one recorded; the whole cache counts only for
// the build of the program and of libical and the local time zone that wrote it, and only when its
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
  // The ItemHash of the item's bytes as recorded, which EncodeItem gives again for the same item.
  std::size_t itemHash = 0;
};

// The hash an item's bytes (from EncodeItem) are told apart by while the program runs: never
// kept, so not the files' TextHash, which is the same in every build and slower.
std::size_t ItemHash(std::string_view encoded);

// An item as the cache holds it; nullopt when it holds a value the cache does not keep (its file
// is then parsed at every opening).
std::optional<std::string> EncodeItem(const CachedItem& item, const Locale& locale);
// One file's entry, with its item as EncodeItem gave it, or none for a file without an item.
std::string EncodeEntry(memory::ItemKind collection, std::string_view name, const FileStamp& stamp,
                        const std::string* item);

class ItemCache {
 public:
  // The cache that the bytes hold from `offset` to their end, as CacheSection wrote it; empty
  // when there is none or it cannot be trusted.
  static ItemCache Parse(resource::SharedText bytes, std::size_t offset);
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
            place.name, bytes_.View().substr(place.offset, place.size));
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

  resource::SharedText bytes_;
  std::vector<Place> index_;  // by collection, then name
  // Where the last lookup ended: a store asks for its files in the order of their names, so the
  // next one is mostly the place after it.
  mutable std::size_t next_ = 0;
};

// The bytes of a new cache, entry by entry (from EncodeEntry, or as an ItemCache holds them), in
// order of collection and name: Head, then each Entry, then End, for the writer of the status
// file (status_file.h) to write as they come.
class CacheSection {
 public:
  CacheSection();
  // False when this build cannot tell its caches from another's: then none is written.
  bool Kept() const { return fingerprint_ != 0; }
  std::string Head();
  std::string Entry(std::string_view entry);
  std::string End();

 private:
  void Sum(std::string_view bytes);

  std::uint64_t fingerprint_;
  std::uint64_t checksum_;
};

// FNV-1a, which goes on from `hash` over more bytes.
std::uint64_t Fnv1a(std::string_view bytes, std::uint64_t hash = 0xcbf29ce484222325ULL);

}  // namespace ferrymark::stores::vdir
