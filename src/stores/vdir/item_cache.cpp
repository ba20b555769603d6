/*
 * Turns items and the stamps of their files into compact bytes and back, and reads and writes the
 * cache section made of them. A section is the magic, a fingerprint of what reading an item
 * depends on, length-prefixed entries and a checksum. CacheSection produces these pieces, to be
 * joined in the order Head, Entry for each entry, End. ItemCache::Parse verifies a section and
 * indexes its entries by collection and name; Find decodes an entry only when asked. Data that
 * does not decode gives an empty cache or no entry rather than an error, so the caller has to read
 * the file itself.
 */
#include "stores/vdir/item_cache.h"

#include <elf.h>
#include <libical/ical.h>
#include <link.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <tuple>

#include "ferrymark/outlook/object_model.h"

namespace ferrymark::stores::vdir {
namespace {

namespace fs = std::filesystem;
using memory::ItemKind;

// Starts each section and is covered by its checksum. Parse gives an empty cache for a section
// that begins otherwise, so a change to the layout needs a new text here.
constexpr std::string_view kMagic = "FERRYMARK-ITEM-CACHE-1\n";

// ---- What the cache is valid for ----

// The GNU build ID of the loaded object holding `address`, as hex; empty when it has none.
std::string BuildIdOf(const void* address) {
  struct Search {
    std::uintptr_t address;
    std::string id;
  } search{reinterpret_cast<std::uintptr_t>(address), {}};
  // Visits the loaded objects in turn: returning 0 goes on to the next one, anything else stops
  // the walk.
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* data) {
        auto& search = *static_cast<Search*>(data);
        bool holds = false;
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          const ElfW(Phdr)& header = info->dlpi_phdr[i];
          const std::uintptr_t start = info->dlpi_addr + header.p_vaddr;
          if (header.p_type == PT_LOAD && search.address >= start &&
              search.address < start + header.p_memsz) {
            holds = true;
          }
        }
        if (!holds) return 0;
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          const ElfW(Phdr)& header = info->dlpi_phdr[i];
          if (header.p_type != PT_NOTE) continue;
          const auto* at = reinterpret_cast<const unsigned char*>(info->dlpi_addr + header.p_vaddr);
          const unsigned char* end = at + header.p_memsz;
          // Notes lie back to back, each a header, a name and a description, the last two padded
          // to four bytes: a name of 5 bytes takes 8. A note running past the segment ends the
          // search there.
          while (at + sizeof(ElfW(Nhdr)) <= end) {
            ElfW(Nhdr) note;
            std::memcpy(&note, at, sizeof note);
            const unsigned char* name = at + sizeof note;
            const unsigned char* description = name + ((note.n_namesz + 3) & ~3u);
            if (description + note.n_descsz > end) break;
            // The name's length counts its closing null, so "GNU" has 4, and memcmp compares the
            // null too.
            if (note.n_type == NT_GNU_BUILD_ID && note.n_namesz == 4 &&
                std::memcmp(name, "GNU", 4) == 0) {
              static constexpr char kHex[] = "0123456789abcdef";
              for (std::uint32_t b = 0; b < note.n_descsz; ++b) {
                search.id += kHex[description[b] >> 4];
                search.id += kHex[description[b] & 15];
              }
              return 1;
            }
            at = description + ((note.n_descsz + 3) & ~3u);
          }
        }
        // The right object was found but has no build ID; no other object can hold the address, so
        // the walk stops with the ID empty.
        return 1;
      },
      &search);
  return search.id;
}

std::string FileContents(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The rules the C library converts UTC to local time by, as glibc finds them: TZ (a file name,
// with or without a colon, or rules), else /etc/localtime.
std::string LocalZone() {
  const char* tz = std::getenv("TZ");
  // The first line keeps an unset TZ apart from an empty one, which glibc takes as UTC and not as
  // /etc/localtime.
  if (tz == nullptr) return "unset\n" + FileContents("/etc/localtime");
  std::string name = tz;
  if (name.starts_with(':')) name.erase(0, 1);
  const char* tzdir = std::getenv("TZDIR");
  const fs::path file = name.starts_with('/') ? fs::path(name)
                        : tzdir != nullptr    ? fs::path(tzdir) / name
                                              : fs::path("/usr/share/zoneinfo") / name;
  // TZ may hold rules instead of a file name. Then no such file is found, the contents stay empty,
  // and the text of TZ itself tells one zone from another.
  std::error_code ignored;
  const std::string contents =
      name.empty() || !fs::is_regular_file(file, ignored) ? std::string() : FileContents(file);
  return std::string("set\n") + tz + "\n" + (tzdir != nullptr ? tzdir : "") + "\n" + contents;
}

// What an item's reading depends on besides its file: this program's code, libical's, and the
// local time zone. Empty when the builds cannot be told apart, and then nothing is cached.
std::string ValidFor() {
  const std::string program = BuildIdOf(reinterpret_cast<const void*>(&ValidFor));
  const std::string library = BuildIdOf(reinterpret_cast<const void*>(&icalparser_parse));
  if (program.empty() || library.empty()) return {};
  return program + "\n" + library + "\n" + ICAL_VERSION + "\n" + LocalZone();
}

// 0 is kept to mean that nothing may be cached. Setting the lowest bit keeps a real fingerprint
// from being 0, at the cost of that bit: hashes 6 and 7 both give 7.
std::uint64_t Fingerprint() {
  const std::string valid = ValidFor();
  return valid.empty() ? 0 : static_cast<std::uint64_t>(TextHash(valid)) | 1;
}

// ---- Encoding ----

class Out {
 public:
  void Byte(std::uint8_t value) { bytes.push_back(static_cast<char>(value)); }
  // Seven bits a byte, low first, the top bit set on all but the last: most numbers of an item
  // take one to five bytes.
  void Number(std::uint64_t value) {
    // 300 is written as AC 02: its low seven bits (2C) with the top bit set, then 300 >> 7 = 2.
    // The cast drops the bits above the byte.
    while (value >= 0x80) {
      Byte(static_cast<std::uint8_t>(value | 0x80));
      value >>= 7;
    }
    Byte(static_cast<std::uint8_t>(value));
  }
  // Small magnitudes of either sign as small numbers.
  void Signed(std::int64_t value) {
    // The shift of a negative value gives all ones, which flips the doubled number: 0, -1, 1, -2
    // become 0, 1, 2, 3. Without this, -1 would take ten bytes.
    Number((static_cast<std::uint64_t>(value) << 1) ^ static_cast<std::uint64_t>(value >> 63));
  }
  void Text(std::string_view text) {
    Number(text.size());
    bytes += text;
  }
  void Fixed(std::uint64_t value) {
    // Lowest byte first and always eight bytes, so that Parse can find the checksum by counting
    // back from the end.
    for (int i = 0; i < 8; ++i) Byte(static_cast<std::uint8_t>(value >> (8 * i)));
  }
  std::string bytes;
};

// Reads what Out wrote; every read past the end or of a value out of range fails the whole.
class In {
 public:
  explicit In(std::string_view bytes) : rest_(bytes) {}
  std::uint8_t Byte() {
    if (rest_.empty()) throw Bad();
    const auto value = static_cast<std::uint8_t>(rest_.front());
    rest_.remove_prefix(1);
    return value;
  }
  std::uint64_t Number() {
    std::uint64_t value = 0;
    // Shifts 0 to 63 allow ten bytes, enough for 64 bits; a tenth byte that still has its top bit
    // set fails the read.
    for (int shift = 0; shift < 64; shift += 7) {
      const std::uint8_t byte = Byte();
      value |= std::uint64_t{byte & 0x7Fu} << shift;
      if ((byte & 0x80) == 0) return value;
    }
    throw Bad();
  }
  std::int64_t Signed() {
    const std::uint64_t value = Number();
    // Undoes Out::Signed: the right side is 0 for an even number and all ones for an odd one, so 3
    // gives 1 with its bits flipped, -2.
    return static_cast<std::int64_t>((value >> 1) ^ (~(value & 1) + 1));
  }
  std::int32_t Int() {
    const std::int64_t value = Signed();
    if (value < INT32_MIN || value > INT32_MAX) throw Bad();
    return static_cast<std::int32_t>(value);
  }
  bool Flag() {
    const std::uint8_t value = Byte();
    if (value > 1) throw Bad();
    return value == 1;
  }
  std::string_view Rest() const { return rest_; }
  // The view points into the bytes being read, without a copy, so it is good only as long as they
  // are. The size is checked against what is left before anything is taken.
  std::string_view Text() {
    const std::uint64_t size = Number();
    if (size > rest_.size()) throw Bad();
    const std::string_view text = rest_.substr(0, size);
    rest_.remove_prefix(size);
    return text;
  }
  std::uint64_t Fixed() {
    std::uint64_t value = 0;
    for (int i = 0; i < 8; ++i) value |= std::uint64_t{Byte()} << (8 * i);
    return value;
  }
  bool AtEnd() const { return rest_.empty(); }
  struct Bad {};

 private:
  std::string_view rest_;
};

void PutTime(Out& out, const timespec& time) {
  out.Signed(time.tv_sec);
  out.Signed(time.tv_nsec);
}

timespec GetTime(In& in) {
  timespec time{};
  time.tv_sec = static_cast<time_t>(in.Signed());
  time.tv_nsec = static_cast<long>(in.Signed());
  return time;
}

void PutDate(Out& out, DateTime value) {
  out.Signed(value.Seconds());
}

DateTime GetDate(In& in) {
  return DateTime::FromSeconds(in.Signed());
}

// False for a value of a kind the store does not read from a file.
bool PutValue(Out& out, const Variant& value, const Locale& locale) {
  switch (value.GetKind()) {
    case Variant::Kind::Boolean:
      out.Byte(1);
      out.Byte(value.ToBool() ? 1 : 0);
      return true;
    case Variant::Kind::Long:
      out.Byte(2);
      out.Signed(value.ToInt32());
      return true;
    case Variant::Kind::Date:
      out.Byte(3);
      PutDate(out, value.ToDate(locale));
      return true;
    default:
      return false;
  }
}

Variant GetValue(In& in) {
  switch (in.Byte()) {
    case 1:
      return Variant(in.Flag());
    case 2:
      return Variant(in.Int());
    case 3:
      return Variant(GetDate(in));
    default:
      throw In::Bad();
  }
}

// The order of the fields is the format: GetItem reads them back in the same order, with no names
// or tags between them, so the two must change together. On false, out is left half filled and is
// of no use.
bool PutItem(Out& out, const CachedItem& item, const Locale& locale) {
  const memory::ItemData& data = item.data;
  out.Text(data.subject);
  out.Text(data.body);
  out.Signed(data.importance);
  out.Signed(data.sensitivity);
  // An optional value is a flag and then a number, written as 0 when there is none, so that the
  // fields after it are found either way.
  out.Byte(data.recurrenceType ? 1 : 0);
  out.Signed(data.recurrenceType.value_or(0));
  out.Number(data.userProperties.size());
  for (const auto& property : data.userProperties) {
    out.Text(property.name);
    out.Signed(property.type);
    if (!PutValue(out, property.value, locale)) return false;
  }
  PutDate(out, data.creationTime);
  PutDate(out, data.lastModificationTime);
  out.Signed(data.percentComplete);
  PutDate(out, data.startDate);
  PutDate(out, data.dueDate);
  PutDate(out, data.dateCompleted);
  out.Signed(data.status);
  PutDate(out, data.start);
  out.Byte(data.allDayEvent ? 1 : 0);
  out.Byte(item.order ? 1 : 0);
  out.Number(item.order.value_or(0));
  out.Byte(item.ownText ? 1 : 0);
  return true;
}

CachedItem GetItem(In& in, ItemKind kind) {
  CachedItem item;
  memory::ItemData& data = item.data;
  // The kind is not among the encoded fields; it follows from the collection the entry is in.
  data.kind = kind;
  data.subject = in.Text();
  data.body = in.Text();
  data.importance = in.Int();
  data.sensitivity = in.Int();
  const bool recurs = in.Flag();
  const std::int32_t recurrence = in.Int();
  if (recurs) data.recurrenceType = recurrence;
  const std::uint64_t count = in.Number();
  // Checked before the reserve, so that a wrong count fails the read instead of asking for a huge
  // block of memory.
  if (count > 1'000'000) throw In::Bad();
  data.userProperties.reserve(count);
  for (std::uint64_t i = 0; i < count; ++i) {
    std::string name(in.Text());
    const std::int32_t type = in.Int();
    data.userProperties.push_back({std::move(name), type, GetValue(in)});
  }
  data.creationTime = GetDate(in);
  data.lastModificationTime = GetDate(in);
  data.percentComplete = in.Int();
  data.startDate = GetDate(in);
  data.dueDate = GetDate(in);
  data.dateCompleted = GetDate(in);
  data.status = in.Int();
  data.start = GetDate(in);
  data.allDayEvent = in.Flag();
  const bool ordered = in.Flag();
  const std::uint64_t order = in.Number();
  if (ordered) item.order = order;
  item.ownText = in.Flag();
  return item;
}

// Stored in the entries and used as the first sort key of the index, so tasks come before
// everything else.
int CollectionCode(ItemKind kind) {
  return kind == ItemKind::Task ? 0 : 1;
}

}  // namespace

// None when a user property holds a value PutValue has no code for: the item is then left out
// whole, not kept without that property.
std::optional<std::string> EncodeItem(const CachedItem& item, const Locale& locale) {
  Out out;
  if (!PutItem(out, item, locale)) return std::nullopt;
  return std::move(out.bytes);
}

// Find reads these fields in the same order. The item, already encoded by EncodeItem, comes last
// and without a length: it is whatever remains of the entry. A null item records a stamp alone.
std::string EncodeEntry(ItemKind collection, std::string_view name, const FileStamp& stamp,
                        const std::string* item) {
  Out out;
  out.Byte(static_cast<std::uint8_t>(CollectionCode(collection)));
  out.Text(name);
  out.Number(stamp.device);
  out.Number(stamp.inode);
  out.Signed(stamp.size);
  PutTime(out, stamp.modified);
  PutTime(out, stamp.changed);
  out.Number(stamp.textHash);
  out.Byte(stamp.racy ? 1 : 0);
  out.Byte(item != nullptr ? 1 : 0);
  if (item != nullptr) out.bytes += *item;
  return std::move(out.bytes);
}

// Serves only for comparisons within one run, as std::hash may differ between runs; Find therefore
// computes it from the item's bytes instead of reading it from the entry.
std::size_t ItemHash(std::string_view encoded) {
  return std::hash<std::string_view>{}(encoded);
}

// Passing the result for one piece as the start of the next gives the same sum as hashing both at
// once. CacheSection relies on this to sum piece by piece what Parse sums in one go.
std::uint64_t Fnv1a(std::string_view bytes, std::uint64_t hash) {
  for (const char c : bytes) hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
  return hash;
}

ItemCache ItemCache::Parse(resource::SharedText bytes, std::size_t offset) {
  ItemCache cache;
  const std::uint64_t fingerprint = Fingerprint();
  if (fingerprint == 0 || offset > bytes.Size()) return cache;
  // The names in the index are views into these bytes, so the cache keeps the bytes along with it.
  cache.bytes_ = std::move(bytes);
  const std::string_view section = cache.bytes_.View().substr(offset);
  constexpr std::size_t kChecksum = 8;
  // The size is checked before the section is split, so the body holds at least the magic and the
  // substr calls below stay in range.
  if (!section.starts_with(kMagic) || section.size() < kMagic.size() + kChecksum) return {};
  const std::string_view body = section.substr(0, section.size() - kChecksum);
  In checksum(section.substr(body.size()));
  try {
    if (checksum.Fixed() != Fnv1a(body)) return {};
    In in(body.substr(kMagic.size()));
    if (in.Fixed() != fingerprint) return {};
    while (!in.AtEnd()) {
      const std::string_view entry = in.Text();
      // Only the collection and name are decoded here; the stamp and item wait for Find, so an
      // entry damaged further on costs that entry alone.
      In head(entry);
      const int collection = head.Byte();
      const std::string_view name = head.Text();
      // Counted from the start of the whole text, not of the section, as Encoded cuts the entry
      // out of the whole.
      const std::size_t at = static_cast<std::size_t>(entry.data() - cache.bytes_.View().data());
      cache.index_.push_back({collection, name, at, entry.size()});
    }
  } catch (const In::Bad&) {
    return {};
  }
  // A cache is written in this order; one written otherwise (by an earlier build) is sorted.
  const auto byCollectionAndName = [](const Place& a, const Place& b) {
    return std::tie(a.collection, a.name) < std::tie(b.collection, b.name);
  };
  // Locate searches by halves and needs this order; checking first spares the sort in the usual
  // case.
  if (!std::is_sorted(cache.index_.begin(), cache.index_.end(), byCollectionAndName)) {
    std::sort(cache.index_.begin(), cache.index_.end(), byCollectionAndName);
  }
  return cache;
}

// The fingerprint is taken once, here. If it is 0, the section written is one that Parse turns
// down, since it accepts only a matching fingerprint other than 0.
CacheSection::CacheSection() : fingerprint_(Fingerprint()), checksum_(Fnv1a({})) {}

void CacheSection::Sum(std::string_view bytes) {
  checksum_ = Fnv1a(bytes, checksum_);
}

std::string CacheSection::Head() {
  Out out;
  out.bytes = kMagic;
  out.Fixed(fingerprint_);
  Sum(out.bytes);
  return std::move(out.bytes);
}

// The length before the entry is summed with it, since Parse sums the body as it stands.
std::string CacheSection::Entry(std::string_view entry) {
  Out out;
  out.Text(entry);
  Sum(out.bytes);
  return std::move(out.bytes);
}

// The checksum is not part of its own sum, so this comes after the last Entry.
std::string CacheSection::End() {
  Out out;
  out.Fixed(checksum_);
  return std::move(out.bytes);
}

const ItemCache::Place* ItemCache::Locate(ItemKind collection, std::string_view name) const {
  const int code = CollectionCode(collection);
  // next_ is the place after the last one found, so lookups in the index's order need no search.
  // Moving it in a const method means that two threads must not look up in one cache at once.
  if (next_ < index_.size() && index_[next_].collection == code && index_[next_].name == name) {
    return &index_[next_++];
  }
  const auto found = std::lower_bound(index_.begin(), index_.end(), std::tie(code, name),
                                      [](const Place& place, const auto& key) {
                                        return std::tie(place.collection, place.name) < key;
                                      });
  // A miss leaves next_ alone: with a, b, d in the index, asking for a, b, c, d misses c and still
  // finds d at once.
  if (found == index_.end() || found->collection != code || found->name != name) return nullptr;
  next_ = static_cast<std::size_t>(found - index_.begin()) + 1;
  return &*found;
}

std::string_view ItemCache::Encoded(ItemKind collection, std::string_view name) const {
  const Place* place = Locate(collection, name);
  // Empty can only mean no entry, since an indexed one has at least its collection byte and the
  // length of its name.
  if (place == nullptr) return {};
  return bytes_.View().substr(place->offset, place->size);
}

std::optional<CacheEntry> ItemCache::Find(ItemKind collection, std::string_view name) const {
  const std::string_view encoded = Encoded(collection, name);
  if (encoded.empty()) return std::nullopt;
  try {
    In in(encoded);
    in.Byte();
    in.Text();
    CacheEntry entry;
    FileStamp& stamp = entry.stamp;
    stamp.device = static_cast<dev_t>(in.Number());
    stamp.inode = static_cast<ino_t>(in.Number());
    stamp.size = static_cast<off_t>(in.Signed());
    stamp.modified = GetTime(in);
    stamp.changed = GetTime(in);
    stamp.textHash = static_cast<std::size_t>(in.Number());
    stamp.racy = in.Flag();
    if (in.Flag()) {
      // Taken before GetItem moves on, so that the hash covers the same bytes EncodeItem gave and
      // can be compared with ItemHash of a newly encoded item.
      const std::string_view item = in.Rest();
      entry.item = GetItem(in, collection);
      entry.itemHash = ItemHash(item);
    }
    // Bytes left over mean the entry was not what was decoded, so it counts as missing.
    if (!in.AtEnd()) return std::nullopt;
    return entry;
  } catch (const In::Bad&) {
    return std::nullopt;
  }
}

}  // namespace ferrymark::stores::vdir
