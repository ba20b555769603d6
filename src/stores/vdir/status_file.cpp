#include "stores/vdir/status_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <future>
#include <memory>
#include <system_error>

#include "ferrymark/platform/error.h"
#include "stores/vdir/file_calls.h"
#include "stores/vdir/file_stamps.h"
#include "stores/vdir/temporary_writes.h"

namespace ferrymark::stores::vdir {
namespace {

namespace fs = std::filesystem;

constexpr const char* kStatusFile = ".ferrymark.sync";
// What earlier versions kept in its place: the status as a text of its own, and the cache.
constexpr const char* kEarlierStatusFile = ".ferrymark-status";
constexpr const char* kEarlierCacheFile = ".ferrymark.cache";
// The most the file may hold: a store of a few hundred thousand items. A larger file (a sparse
// or damaged one) is not read, which costs what losing it costs.
constexpr std::size_t kMostStatusBytes = std::size_t{1} << 30;
// Then a flag for whether a status follows, its size, the status, the checksum of all that, and
// the cache section to the end.
constexpr std::string_view kMagic = "FERRYMARK-STORE-STATUS-1\n";
constexpr std::size_t kFixed = 8;
constexpr std::size_t kHead = kMagic.size() + 1 + kFixed;
// Read and written in pieces of this size: the parts are never held twice.
constexpr std::size_t kPiece = std::size_t{1} << 20;

void PutFixed(std::string& bytes, std::uint64_t value) {
  for (std::size_t i = 0; i < kFixed; ++i) bytes += static_cast<char>(value >> (8 * i));
}

std::uint64_t GetFixed(std::string_view bytes) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < kFixed; ++i) {
    value |= std::uint64_t{static_cast<unsigned char>(bytes[i])} << (8 * i);
  }
  return value;
}

}  // namespace

// A file of the store folder open for reading, through a symbolic link as ReadStamped reads
// one. Usable only for a regular file of at most kMostStatusBytes; one that is there but not
// usable counts as damaged.
class InFile {
 public:
  InFile(int folder, const char* name)
      : fd_(::openat(folder, name, O_RDONLY | O_CLOEXEC | O_NONBLOCK)) {
    there_ = fd_.Get() >= 0 || errno != ENOENT;
    struct stat status {};
    usable_ = fd_.Get() >= 0 && ::fstat(fd_.Get(), &status) == 0 && S_ISREG(status.st_mode) &&
              static_cast<std::uint64_t>(status.st_size) <= kMostStatusBytes;
    if (usable_) size_ = static_cast<std::uint64_t>(status.st_size);
  }
  int Fd() const { return fd_.Get(); }
  bool There() const { return there_; }
  bool Usable() const { return usable_; }
  std::uint64_t Size() const { return size_; }

  // The bytes from `at` on; false when the file ends before or a read fails.
  bool Read(std::uint64_t at, std::size_t size, std::string& into) const {
    into.resize(size);
    std::size_t done = 0;
    while (done < size) {
      const ssize_t got =
          ::pread(fd_.Get(), into.data() + done, size - done, static_cast<off_t>(at + done));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      done += static_cast<std::size_t>(got);
    }
    return true;
  }
  // Visits the bytes from `at` to the end, piece by piece; false when a read fails.
  template <typename Visit>
  bool EachPiece(std::uint64_t at, std::uint64_t end, Visit visit) const {
    std::string piece;
    for (; at < end; at += piece.size()) {
      if (!Read(at, static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, end - at)), piece)) {
        return false;
      }
      visit(std::string_view(piece));
    }
    return true;
  }
  // The whole file; nullopt when it cannot be read.
  std::optional<std::string> Whole() const {
    std::string bytes;
    if (!usable_ || !Read(0, static_cast<std::size_t>(size_), bytes)) return std::nullopt;
    return bytes;
  }
  // The bytes from `at` to `end` mapped into memory, read-only, their pages read in at once; read
  // where they cannot be mapped; nullopt when they cannot be read. Reading a large status file
  // into memory of the process's own cost more than its checksum does (each page taken, cleared
  // and copied into); mapped, its pages are those the system holds already. Ferrymark
  // replaces the file by renaming, never in place, so the mapping keeps the bytes read until it
  // is let go. Only another program that cut the file short in place meanwhile would end the
  // pass (SIGBUS), as killing it would: what a killed pass leaves, the next pass mends.
  std::optional<resource::SharedText> Mapped(std::uint64_t at, std::uint64_t end) const {
    if (!usable_ || at > end || end > size_) return std::nullopt;
    // A mapping starts at a page.
    const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    const std::uint64_t from = at - at % page;
    const auto size = static_cast<std::size_t>(end - from);
    void* bytes = size == 0 ? MAP_FAILED
                            : ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE,
                                     fd_.Get(), static_cast<off_t>(from));
    if (bytes == MAP_FAILED) {
      std::string read;
      if (!Read(at, static_cast<std::size_t>(end - at), read)) return std::nullopt;
      return resource::SharedText(std::move(read));
    }
    std::shared_ptr<const void> mapping(
        bytes, [size](const void* mapped) { ::munmap(const_cast<void*>(mapped), size); });
    return resource::SharedText(
        std::move(mapping),
        std::string_view(static_cast<const char*>(bytes) + (at - from), end - at));
  }

 private:
  Descriptor fd_;
  bool there_ = false;
  bool usable_ = false;
  std::uint64_t size_ = 0;
};

namespace {

// The parts of a status file as its head tells them; nullopt for a file that is not one, or
// whose head is damaged. The status's checksum is the caller's to check (StatusHolds).
struct Parts {
  std::string head;
  bool hasStatus = false;
  std::uint64_t statusSize = 0;  // from kHead
  std::uint64_t cacheAt = 0;     // past the checksum, to the end
};

std::optional<Parts> PartsOf(const InFile& file) {
  Parts parts;
  if (!file.Usable() || file.Size() < kHead + kFixed || !file.Read(0, kHead, parts.head) ||
      !parts.head.starts_with(kMagic)) {
    return std::nullopt;
  }
  const char flag = parts.head[kMagic.size()];
  parts.hasStatus = flag == '1';
  parts.statusSize = GetFixed(std::string_view(parts.head).substr(kMagic.size() + 1));
  if ((flag != '0' && flag != '1') || (flag == '0' && parts.statusSize != 0) ||
      parts.statusSize > file.Size() - kHead - kFixed) {
    return std::nullopt;
  }
  parts.cacheAt = kHead + parts.statusSize + kFixed;
  return parts;
}

// Whether the checksum of the head and status holds, in the file's bytes from its start.
bool ChecksumHolds(std::string_view bytes, const Parts& parts) {
  const std::string_view status = bytes.substr(kHead, parts.statusSize);
  return GetFixed(bytes.substr(kHead + parts.statusSize, kFixed)) ==
         Fnv1a(status, Fnv1a(parts.head));
}

}  // namespace

StoredStatus ReadStoredStatus(const fs::path& folder, bool withCache) {
  StoredStatus stored;
  const InFile file(AT_FDCWD, (folder / kStatusFile).c_str());
  if (!file.There()) {
    const InFile status(AT_FDCWD, (folder / kEarlierStatusFile).c_str());
    stored.status = status.Whole();
    if (stored.status && stored.status->Size() == 0) stored.status.reset();
    if (withCache) {
      const InFile cache(AT_FDCWD, (folder / kEarlierCacheFile).c_str());
      if (auto bytes = cache.Whole()) stored.cache = ItemCache::Parse(std::move(*bytes), 0);
    }
    return stored;
  }
  const std::optional<Parts> parts = PartsOf(file);
  if (!parts) return stored;
  // Each part mapped alone: the cache is let go once the first listing has taken it, the status
  // is kept through the pass.
  const std::optional<resource::SharedText> status = file.Mapped(0, parts->cacheAt);
  if (!status) return stored;
  // The status's checksum is taken beside the cache's parsing, which checks the cache's: each
  // goes over megabytes a byte at a time, bound by the multiplication's latency.
  std::optional<std::future<bool>> statusHolds;
  try {
    statusHolds = std::async(std::launch::async,
                             [&] { return ChecksumHolds(status->View(), *parts); });
  } catch (const std::system_error&) {
    // No thread to be had: one after the other.
  }
  ItemCache cache;
  if (withCache) {
    if (auto bytes = file.Mapped(parts->cacheAt, file.Size())) cache = ItemCache::Parse(*bytes, 0);
  }
  if (!(statusHolds ? statusHolds->get() : ChecksumHolds(status->View(), *parts))) return stored;
  if (parts->hasStatus) stored.status = status->Part(kHead, parts->statusSize);
  stored.cache = std::move(cache);
  return stored;
}

StatusWriter::StatusWriter(const fs::path& folder, std::optional<std::string_view> status)
    : StatusWriter(folder,
                   status ? std::optional<resource::StatusText>(resource::StatusText{
                                status->size(),
                                [text = *status](const resource::StatusText::Sink& put) {
                                  put(text);
                                }})
                          : std::nullopt,
                   Written{}) {}

StatusWriter::StatusWriter(const fs::path& folder, const resource::StatusText& status)
    : StatusWriter(folder, std::optional<resource::StatusText>(status), Written{}) {}

StatusWriter::StatusWriter(const fs::path& folder,
                           const std::optional<resource::StatusText>& status, Written) {
  std::string head(kMagic);
  head += status ? '1' : '0';
  PutFixed(head, status ? status->size : 0);
  try {
    store_ = HeldFolder::Open(folder);
    if (!store_.Held()) throw Error("the folder " + folder.string() + " is gone");
    temporary_ = WriteTemporary(store_, kStatusFile, head);
    fd_ = ::openat(store_.Fd(), temporary_.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd_ < 0 || ::lseek(fd_, 0, SEEK_END) < 0) {
      FailOn("open", store_.Path(), temporary_.c_str());
    }
  } catch (const Error& error) {
    failure_ = error;
  }
  std::uint64_t hash = Fnv1a(head);
  if (status) {
    std::uint64_t written = 0;
    status->pieces([&](std::string_view piece) {
      hash = Fnv1a(piece, hash);
      written += piece.size();
      Put(piece);
    });
    if (written != status->size && !failure_) {
      failure_ = Error("the status to write in " + store_.Path().string() +
                       " was not the size it was said to be");
    }
  }
  std::string checksum;
  PutFixed(checksum, hash);
  Put(checksum);
}

StatusWriter::~StatusWriter() {
  if (fd_ >= 0) ::close(fd_);
  if (!temporary_.empty()) DiscardTemporary(store_, temporary_);
}

void StatusWriter::AddCached(std::string_view entry) {
  if (!cache_.Kept() || carried_) return;
  if (!cacheBegun_) {
    Put(cache_.Head());
    cacheBegun_ = true;
  }
  Put(cache_.Entry(entry));
}

void StatusWriter::CarryCache() {
  if (failure_ || cacheBegun_) return;
  carried_ = true;
  const InFile file(store_.Fd(), kStatusFile);
  if (!file.There()) {
    const InFile earlier(store_.Fd(), kEarlierCacheFile);
    if (earlier.Usable()) CopyFrom(earlier, 0);
    return;
  }
  const std::optional<Parts> parts = PartsOf(file);
  if (!parts) return;
  const std::optional<resource::SharedText> status = file.Mapped(0, parts->cacheAt);
  if (!status || !ChecksumHolds(status->View(), *parts)) return;
  // As it is: the section checks itself when it is read, and a cache torn here costs parsing.
  CopyFrom(file, parts->cacheAt);
}

void StatusWriter::CopyFrom(const InFile& file, std::uint64_t at) {
  // In the kernel where it can, without the bytes passing through this process.
  Flush();
  while (!failure_ && at < file.Size()) {
    loff_t from = static_cast<loff_t>(at);
    const ssize_t copied = ::copy_file_range(file.Fd(), &from, fd_, nullptr, file.Size() - at, 0);
    if (copied < 0 && errno == EINTR) continue;
    if (copied <= 0) break;
    at += static_cast<std::uint64_t>(copied);
  }
  if (!failure_ && at < file.Size()) {
    file.EachPiece(at, file.Size(), [&](std::string_view piece) { Put(piece); });
  }
}

void StatusWriter::Put(std::string_view bytes) {
  if (failure_) return;
  if (buffer_.size() + bytes.size() < kPiece) {
    buffer_ += bytes;
    return;
  }
  Flush();
  if (bytes.size() < kPiece) {
    buffer_ += bytes;
    return;
  }
  // Large bytes go straight from where the caller holds them.
  try {
    WriteAll(fd_, bytes, Shown(store_.Path(), temporary_.c_str()));
  } catch (const Error& error) {
    failure_ = error;
  }
}

void StatusWriter::Flush() {
  try {
    WriteAll(fd_, buffer_, Shown(store_.Path(), temporary_.c_str()));
  } catch (const Error& error) {
    failure_ = error;
  }
  buffer_.clear();
}

void StatusWriter::Finish() {
  if (cache_.Kept() && !carried_) {
    if (!cacheBegun_) Put(cache_.Head());
    Put(cache_.End());
  }
  if (!failure_) Flush();
  if (failure_) throw *failure_;
  if (::fsync(fd_) != 0) FailOn("make durable", store_.Path(), temporary_.c_str());
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) FailOn("close", store_.Path(), temporary_.c_str());
  PutInPlace(store_, temporary_, kStatusFile);
  temporary_.clear();
  SyncFolder(store_);
  // In place of the earlier versions' files, which hold nothing it lacks.
  for (const char* earlier : {kEarlierStatusFile, kEarlierCacheFile}) {
    ::unlinkat(store_.Fd(), earlier, 0);
  }
}

}  // namespace ferrymark::stores::vdir
