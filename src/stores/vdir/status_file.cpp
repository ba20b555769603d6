#include "stores/vdir/status_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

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
// Written in one go with the file before it is put in place: more waiting than this in memory
// goes to the temporary file.
constexpr std::size_t kBuffered = std::size_t{1} << 20;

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

// The file's bytes; nullopt when there is no such file. One that cannot be read reads as empty,
// which counts as damaged.
std::optional<std::string> ReadIfThere(const fs::path& file) {
  std::error_code ignored;
  if (!fs::exists(fs::symlink_status(file, ignored))) return std::nullopt;
  try {
    return ReadStamped(file, kMostStatusBytes).text;
  } catch (const Error&) {
    return std::string();
  }
}

}  // namespace

StoredStatus ReadStoredStatus(const fs::path& folder, bool withCache) {
  StoredStatus stored;
  std::optional<std::string> bytes = ReadIfThere(folder / kStatusFile);
  if (!bytes) {
    stored.status = ReadIfThere(folder / kEarlierStatusFile);
    if (stored.status && stored.status->empty()) stored.status.reset();
    if (withCache) {
      if (auto cache = ReadIfThere(folder / kEarlierCacheFile)) {
        stored.cache = ItemCache::Parse(std::move(*cache), 0);
      }
    }
    return stored;
  }
  const std::string_view file = *bytes;
  // The head and the checksum, around a status of any size.
  constexpr std::size_t kHead = kMagic.size() + 1 + kFixed;
  if (!file.starts_with(kMagic) || file.size() < kHead + kFixed) return stored;
  const char flag = file[kMagic.size()];
  const std::uint64_t size = GetFixed(file.substr(kMagic.size() + 1));
  if ((flag != '0' && flag != '1') || (flag == '0' && size != 0) ||
      size > file.size() - kHead - kFixed) {
    return stored;
  }
  const std::size_t end = kHead + static_cast<std::size_t>(size);
  if (GetFixed(file.substr(end)) != Fnv1a(file.substr(0, end))) return stored;
  if (flag == '1') stored.status = std::string(file.substr(kHead, size));
  if (withCache) stored.cache = ItemCache::Parse(std::move(*bytes), end + kFixed);
  return stored;
}

StatusWriter::StatusWriter(const fs::path& folder, const std::optional<std::string>& status) {
  std::string head(kMagic);
  head += status ? '1' : '0';
  PutFixed(head, status ? status->size() : 0);
  if (status) head += *status;
  PutFixed(head, Fnv1a(head));
  if (cache_.Kept()) head += cache_.Head();
  try {
    store_ = HeldFolder::Open(folder);
    if (!store_.Held()) throw Error("the folder " + folder.string() + " is gone");
    temporary_ = WriteTemporary(store_, kStatusFile, head);
    fd_ = ::openat(store_.Fd(), temporary_.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
    if (fd_ < 0) FailOn("open", store_.Path(), temporary_.c_str());
  } catch (const Error& error) {
    failure_ = error;
  }
}

StatusWriter::~StatusWriter() {
  if (fd_ >= 0) ::close(fd_);
  if (!temporary_.empty()) DiscardTemporary(store_, temporary_);
}

void StatusWriter::AddCached(std::string_view entry) {
  if (cache_.Kept()) Put(cache_.Entry(entry));
}

void StatusWriter::Put(std::string_view bytes) {
  if (failure_) return;
  buffer_ += bytes;
  if (buffer_.size() >= kBuffered) Flush();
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
  if (cache_.Kept()) Put(cache_.End());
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
