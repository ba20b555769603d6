#include "stores/vdir/file_stamps.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "ferrymark/platform/error.h"
#include "stores/ical/times.h"
#include "stores/vdir/file_calls.h"

namespace ferrymark::stores::vdir {
namespace {

namespace fs = std::filesystem;

// Timestamps come from the kernel's clock, which ticks every few milliseconds, on the file
// systems that keep nanoseconds; others keep seconds, or two (FAT). A change closer than this to
// the stamp may not show in the times.
constexpr std::int64_t kFineGranularityNanos = 50'000'000;
constexpr std::int64_t kCoarseGranularityNanos = 2'000'000'000;

// Whether the file system of the device keeps the kernel's own times, by its type; asked once a
// device.
bool KeepsFineTimes(dev_t device, int fd, int folder, const char* name) {
  static std::mutex guard;
  static std::map<dev_t, bool> known;
  const std::lock_guard lock(guard);
  if (const auto found = known.find(device); found != known.end()) return found->second;
  struct statfs system {};
  int result = -1;
  if (fd >= 0) {
    result = ::fstatfs(fd, &system);
  } else if (const int at = ::openat(folder, name, O_PATH | O_CLOEXEC); at >= 0) {
    result = ::fstatfs(at, &system);
    ::close(at);
  }
  if (result != 0) return false;
  bool fine = false;
  switch (static_cast<unsigned long>(system.f_type)) {
    case EXT4_SUPER_MAGIC:
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
      fine = true;
      break;
    default:
      break;
  }
  return known[device] = fine;
}

std::int64_t Nanos(const timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

// An ext4 without room for nanoseconds in its inodes keeps whole seconds, which its file's times
// show: both on a whole second.
std::int64_t GranularityNanos(const struct stat& status, bool fineSystem) {
  const bool fine = fineSystem && (status.st_mtim.tv_nsec != 0 || status.st_ctim.tv_nsec != 0);
  return fine ? kFineGranularityNanos : kCoarseGranularityNanos;
}

bool ChangedSoonBefore(const struct stat& status, bool fineSystem) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const std::int64_t latest = std::max(Nanos(status.st_mtim), Nanos(status.st_ctim));
  return latest + GranularityNanos(status, fineSystem) >= Nanos(now);
}

FileStamp StampOf(const struct stat& status, std::size_t textHash, bool fineSystem) {
  return FileStamp{status.st_dev,
                   status.st_ino,
                   status.st_size,
                   status.st_mtim,
                   status.st_ctim,
                   textHash,
                   ChangedSoonBefore(status, fineSystem)};
}

bool SameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

StampedText ReadStampedAt(int folder, const char* name, std::size_t mostBytes) {
  // Non-blocking, so that a pipe put in a file's place cannot hold the store.
  Descriptor fd(::openat(folder, name, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.Get() < 0) throw Error(std::string("it cannot be opened: ") + std::strerror(errno));
  struct stat status {};
  if (::fstat(fd.Get(), &status) != 0) {
    throw Error(std::string("its status cannot be read: ") + std::strerror(errno));
  }
  if (!S_ISREG(status.st_mode)) throw Error("it is no regular file");
  if (static_cast<std::uintmax_t>(std::max<off_t>(status.st_size, 0)) > mostBytes) {
    throw Error("it holds " + std::to_string(status.st_size >> 20) + " MiB, more than the " +
                std::to_string(mostBytes >> 20) + " MiB such a file may have");
  }
  // One byte more than the file's size, so that the read that finds its end needs no growing.
  std::string text;
  text.resize(static_cast<std::size_t>(std::max<off_t>(status.st_size, 0)) + 1);
  std::size_t filled = 0;
  for (;;) {
    if (filled == text.size()) {
      // Grown since its status was read: read no further than the limit.
      if (text.size() > mostBytes) throw Error("it grew past the size such a file may have");
      text.resize(text.size() * 2);
    }
    const std::size_t asked = text.size() - filled;
    const ssize_t got = ::read(fd.Get(), text.data() + filled, asked);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw Error(std::string("reading it failed: ") + std::strerror(errno));
    }
    filled += static_cast<std::size_t>(got);
    // A regular file reads short only at its end.
    if (static_cast<std::size_t>(got) < asked) break;
  }
  text.resize(filled);
  const FileStamp stamp =
      StampOf(status, TextHash(text), KeepsFineTimes(status.st_dev, fd.Get(), folder, name));
  return {std::move(text), stamp};
}

FileStamp StampWrittenAt(int folder, const char* name, const fs::path& shownFolder,
                         std::size_t textHash) {
  struct stat status {};
  if (::fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
    FailOn("read the status of", shownFolder, name);
  }
  return StampOf(status, textHash, KeepsFineTimes(status.st_dev, -1, folder, name));
}

bool SameIdentity(const FileStatus& status, const FileStamp& stamp) {
  return status.device == stamp.device && status.inode == stamp.inode &&
         status.size == stamp.size && SameTime(status.modified, stamp.modified) &&
         SameTime(status.changed, stamp.changed);
}

// Whether the file now holds the stamped text, the stamp renewed when it does; nullopt when it
// cannot be read.
std::optional<bool> HoldsStampedText(int folder, const char* name, FileStamp& stamp) {
  try {
    const StampedText now = ReadStampedAt(folder, name, kMostItemFileBytes);
    if (now.stamp.textHash != stamp.textHash) return false;
    stamp = now.stamp;
    return true;
  } catch (const Error&) {
    return std::nullopt;
  }
}

bool StillAsStampedAt(int folder, const char* name, const fs::path& shownFolder,
                      const FileStatus& status, FileStamp& stamp) {
  // A racy stamp needs the text whatever the times say; an unreadable or missing file is told
  // apart by its status below.
  if (stamp.racy) {
    if (const auto holds = HoldsStampedText(folder, name, stamp)) return *holds;
  }
  if (status.error != 0) {
    if (status.error == ENOENT || status.error == ELOOP || status.error == ENOTDIR) return false;
    Fail("read the status of", Shown(shownFolder, name), status.error);
  }
  if (SameIdentity(status, stamp) && !stamp.racy) return true;
  // Written since, perhaps with the same text (a copy put back, a sync tool's download), or too
  // soon after a change for the times to tell: the text decides, so only a real change counts.
  if (!S_ISREG(status.mode)) return false;
  return HoldsStampedText(folder, name, stamp).value_or(false);
}

}  // namespace

StampedText ReadStamped(const fs::path& file, std::size_t mostBytes) {
  return ReadStampedAt(AT_FDCWD, file.c_str(), mostBytes);
}

StampedText ReadStamped(const HeldFolder& folder, const std::string& name) {
  return ReadStampedAt(folder.Fd(), name.c_str(), kMostItemFileBytes);
}

std::size_t TextHash(std::string_view text) {
  // FNV-1a, the same in every build: a file's tag is made of it and kept between passes.
  std::uint64_t hash = 1469598103934665603ull;
  for (const char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  return static_cast<std::size_t>(hash);
}

FileStamp StampWritten(const HeldFolder& folder, const std::string& name, std::size_t textHash) {
  return StampWrittenAt(folder.Fd(), name.c_str(), folder.Path(), textHash);
}

bool SameStamp(const FileStamp& a, const FileStamp& b) {
  return a.device == b.device && a.inode == b.inode && a.size == b.size &&
         SameTime(a.modified, b.modified) && SameTime(a.changed, b.changed) &&
         a.textHash == b.textHash && a.racy == b.racy;
}

DateTime FileTime(const FileStamp& stamp) {
  return ical::LocalOfUtc(DateTime::FromSeconds(stamp.modified.tv_sec));
}

bool StillAsStamped(const HeldFolder& folder, const std::string& name, FileStamp& stamp) {
  return StillAsStampedAt(folder.Fd(), name.c_str(), folder.Path(), StatusOf(folder, name), stamp);
}

bool StillAsStamped(const HeldFolder& folder, const std::string& name, const FileStatus& status,
                    FileStamp& stamp) {
  return StillAsStampedAt(folder.Fd(), name.c_str(), folder.Path(), status, stamp);
}

bool SettleRacyStamp(const HeldFolder& folder, const std::string& name, FileStamp& stamp) {
  if (!stamp.racy) return true;
  struct stat stamped {};
  stamped.st_mtim = stamp.modified;
  stamped.st_ctim = stamp.changed;
  if (ChangedSoonBefore(stamped, KeepsFineTimes(stamp.device, -1, folder.Fd(), name.c_str()))) {
    return true;
  }
  FileStamp renewed = stamp;
  if (!StillAsStamped(folder, name, renewed)) return false;
  stamp = renewed;
  return true;
}

}  // namespace ferrymark::stores::vdir
