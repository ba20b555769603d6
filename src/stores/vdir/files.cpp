#include "stores/vdir/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "ferrymark/platform/error.h"
#include "stores/ical/times.h"

namespace ferrymark::stores::vdir {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTemporaryMark = ".tmp-";

[[noreturn]] void Fail(const std::string& what, const fs::path& path, int error) {
  throw Error("Cannot " + what + " " + path.string() + ": " + std::strerror(error));
}

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int Get() const { return fd_; }
  // Closes now, so that a failing close is seen.
  int Close() {
    const int result = ::close(fd_);
    fd_ = -1;
    return result;
  }

 private:
  int fd_;
};

void WriteAll(int fd, std::string_view contents, const fs::path& path) {
  while (!contents.empty()) {
    const ssize_t written = ::write(fd, contents.data(), contents.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      Fail("write", path, errno);
    }
    contents.remove_prefix(static_cast<std::size_t>(written));
  }
}

// A file named in what a failure says: its name, in its folder unless that is empty (then the
// name is a path itself). Made only for a failure: a path costs more than the check.
fs::path Shown(const fs::path& folder, const char* name) {
  return folder.empty() ? fs::path(name) : folder / name;
}

// Fail for the file Shown names, with errno as the failed call left it.
[[noreturn]] void FailOn(const std::string& what, const fs::path& folder, const char* name) {
  const int error = errno;
  Fail(what, Shown(folder, name), error);
}

// Moves what the folder `from` names `name` to the name `to` in the folder `into` (descriptors,
// or AT_FDCWD for paths), which must not exist yet: false, with nothing moved, when something
// already has the name. `shownFolder` names `into` in what a failure says (see Shown).
bool MoveIfAbsent(int from, const char* name, int into, const char* to,
                  const fs::path& shownFolder) {
  if (::renameat2(from, name, into, to, RENAME_NOREPLACE) == 0) return true;
  if (errno == EEXIST) return false;
  // A file system without the flag: a hard link fails the same way on an existing name.
  if (errno == EINVAL || errno == ENOSYS) {
    if (::linkat(from, name, into, to, 0) != 0) {
      if (errno == EEXIST) return false;
      FailOn("create", shownFolder, to);
    }
    ::unlinkat(from, name, 0);
    return true;
  }
  FailOn("create", shownFolder, to);
}

// ".<name>.ics.tmp-XXXXXX", as WriteTemporary names them; nothing else is taken for one.
bool IsTemporary(const std::string& name) {
  const std::string mark = ".ics" + std::string(kTemporaryMark);
  const auto at = name.rfind(mark);
  return name.starts_with('.') && at != std::string::npos && name.size() == at + mark.size() + 6;
}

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
  return FileStamp{status.st_dev,  status.st_ino, status.st_size,
                   status.st_mtim, status.st_ctim, textHash,
                   ChangedSoonBefore(status, fineSystem)};
}

bool SameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The template of a temporary file for the item file, as IsTemporary knows them. Another
// program's file name may take up the whole limit on a name, so the item's part is cut short
// (before a UTF-8 character, not inside one) for the whole to fit.
std::string TemporaryName(const fs::path& file) {
  constexpr std::string_view kExtension = ".ics";
  constexpr std::string_view kUnique = "XXXXXX";
  std::string stem = file.filename().string();
  if (stem.ends_with(kExtension)) stem.resize(stem.size() - kExtension.size());
  constexpr std::size_t kRoom =
      NAME_MAX - (1 + kExtension.size() + kTemporaryMark.size() + kUnique.size());
  if (stem.size() > kRoom) {
    std::size_t cut = kRoom;
    while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80) --cut;
    stem.resize(cut);
  }
  return "." + stem + std::string(kExtension) + std::string(kTemporaryMark) + std::string(kUnique);
}

}  // namespace

void MakePrivateFolder(const fs::path& folder) {
  if (fs::is_directory(folder)) return;
  if (folder.has_parent_path() && folder.parent_path() != folder) {
    MakePrivateFolder(folder.parent_path());
  }
  if (::mkdir(folder.c_str(), 0700) != 0) {
    if (errno == EEXIST && fs::is_directory(folder)) return;
    Fail("create the folder", folder, errno);
  }
  // The umask may have taken bits away, never added any; chmod states the mode outright.
  if (::chmod(folder.c_str(), 0700) != 0) Fail("set the permissions of", folder, errno);
}

void RequireWritableFolder(const fs::path& folder) {
  // The nearest folder that is there, which a pass would create the rest in.
  fs::path existing = folder;
  struct stat status {};
  while (::stat(existing.c_str(), &status) != 0 && (errno == ENOENT || errno == ENOTDIR)) {
    const fs::path parent = existing.has_parent_path() ? existing.parent_path() : fs::path(".");
    if (parent == existing) break;
    existing = parent;
  }
  const bool there = existing == folder;
  const std::string what = there ? "write in the folder" : "create the folder";
  if (::stat(existing.c_str(), &status) != 0) Fail(what, folder, errno);
  if (!S_ISDIR(status.st_mode)) Fail(what, folder, ENOTDIR);
  if (::access(existing.c_str(), W_OK | X_OK) != 0) Fail(what, folder, errno);
}

fs::path WriteTemporary(const fs::path& file, std::string_view contents) {
  std::string temporary = (file.parent_path() / TemporaryName(file)).string();
  Descriptor fd(::mkostemp(temporary.data(), O_CLOEXEC));
  if (fd.Get() < 0) Fail("create a temporary file to replace", file, errno);
  try {
    if (::fchmod(fd.Get(), 0600) != 0) Fail("set the permissions of", temporary, errno);
    WriteAll(fd.Get(), contents, temporary);
    if (fd.Close() != 0) Fail("close", temporary, errno);
  } catch (...) {
    ::unlink(temporary.c_str());
    throw;
  }
  return temporary;
}

void SyncFileSystem(const fs::path& folder) {
  const Descriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.Get() < 0 || ::syncfs(fd.Get()) != 0)
    Fail("make durable what was written in", folder, errno);
}

void PutInPlace(const fs::path& temporary, const fs::path& file) {
  if (::rename(temporary.c_str(), file.c_str()) != 0) Fail("replace", file, errno);
}

bool PutInPlaceIfAbsent(const fs::path& temporary, const fs::path& file) {
  return MoveIfAbsent(AT_FDCWD, temporary.c_str(), AT_FDCWD, file.c_str(), fs::path());
}

void SyncFolder(const fs::path& folder) {
  const Descriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.Get() < 0 || ::fsync(fd.Get()) != 0) Fail("sync the folder", folder, errno);
}


namespace {

// Calls visit with every entry of the held folder but "." and "..". The listing opens a
// description of its own, so that it starts at the beginning whatever listed the folder before.
// Returns 0, or the errno of what failed; nothing at all for a folder that is not held.
template <typename Visit>
int ListFolder(const HeldFolder& folder, Visit visit) {
  if (!folder.Held()) return 0;
  const int fd = ::openat(folder.Fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* listing = fd >= 0 ? ::fdopendir(fd) : nullptr;
  if (listing == nullptr) {
    const int error = errno;
    if (fd >= 0) ::close(fd);
    return error;
  }
  for (;;) {
    // readdir tells its end from a failure only by errno.
    errno = 0;
    const dirent* entry = ::readdir(listing);
    if (entry == nullptr) break;
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") visit(*entry);
  }
  const int error = errno;
  ::closedir(listing);
  return error;
}

}  // namespace

SpareFiles SpareFiles::Open(const fs::path& folder) {
  SpareFiles spares;
  if (::mkdir(folder.c_str(), 0700) == 0) {
    // The umask may have taken bits away, never added any; chmod states the mode outright.
    ::chmod(folder.c_str(), 0700);
  } else if (errno != EEXIST) {
    return spares;
  }
  HeldFolder held;
  try {
    held = HeldFolder::Open(folder);
  } catch (const Error&) {
    return spares;
  }
  struct stat status {};
  // Spares hold old versions of items: the folder stays the user's alone.
  if (!held.Held() || ::fstat(held.Fd(), &status) != 0 || status.st_uid != ::geteuid() ||
      (status.st_mode & 077) != 0) {
    return spares;
  }
  spares.folder_ = std::move(held);
  ListFolder(spares.folder_, [&spares](const dirent& entry) {
    spares.free_.emplace_back(entry.d_name);
  });
  return spares;
}

int SpareFiles::OpenForReuse(const std::string& name) {
  const int fd = ::openat(folder_.Fd(), name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    ::unlinkat(folder_.Fd(), name.c_str(), 0);
    return -1;
  }
  struct stat status {};
  // Written over only when nothing else can see the writing: a regular file of ours under this
  // name alone, open nowhere else (a write lease is refused while another descriptor is open).
  static const uid_t self = ::geteuid();
  const bool reusable = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
                        status.st_nlink == 1 && status.st_uid == self &&
                        ((status.st_mode & 07777) == 0600 || ::fchmod(fd, 0600) == 0) &&
                        ::fcntl(fd, F_SETLEASE, F_WRLCK) == 0;
  if (!reusable) {
    ::close(fd);
    ::unlinkat(folder_.Fd(), name.c_str(), 0);
    return -1;
  }
  return fd;
}

std::string SpareFiles::NewName() const {
  // Unique enough for O_EXCL to settle the rest: the process, its start and a count.
  static const long process = static_cast<long>(::getpid());
  static const long started = [] {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<long>(now.tv_nsec);
  }();
  static std::uint64_t counter = 0;
  char name[64];
  std::snprintf(name, sizeof name, "spare-%ld-%ld-%llu", process, started,
                static_cast<unsigned long long>(++counter));
  return name;
}

std::string SpareFiles::Write(std::string_view contents) {
  std::string name;
  int fd = -1;
  while (fd < 0 && !free_.empty()) {
    name = std::move(free_.back());
    free_.pop_back();
    fd = OpenForReuse(name);
  }
  bool reused = fd >= 0;
  while (fd < 0) {
    name = NewName();
    fd = ::openat(folder_.Fd(), name.c_str(),
                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) Fail("create a spare file in", folder_.Path(), errno);
  }
  Descriptor held(fd);
  const fs::path path = PathOf(name);
  try {
    if (!reused && ::fchmod(fd, 0600) != 0) Fail("set the permissions of", path, errno);
    if (reused) {
      // Written over from the start and cut to length: a file truncated first would release
      // its blocks as a removed one does.
      std::string_view rest = contents;
      off_t at = 0;
      while (!rest.empty()) {
        const ssize_t written = ::pwrite(fd, rest.data(), rest.size(), at);
        if (written < 0) {
          if (errno == EINTR) continue;
          Fail("write", path, errno);
        }
        rest.remove_prefix(static_cast<std::size_t>(written));
        at += written;
      }
      if (::ftruncate(fd, static_cast<off_t>(contents.size())) != 0) Fail("write", path, errno);
      ::fcntl(fd, F_SETLEASE, F_UNLCK);
    } else {
      WriteAll(fd, contents, path);
    }
    if (held.Close() != 0) Fail("close", path, errno);
  } catch (...) {
    free_.push_back(name);
    throw;
  }
  return name;
}

bool SpareFiles::Replace(const std::string& name, const HeldFolder& folder,
                         const std::string& fileName) {
  if (::renameat2(folder_.Fd(), name.c_str(), folder.Fd(), fileName.c_str(), RENAME_EXCHANGE) == 0) {
    free_.push_back(name);
    return true;
  }
  if (errno == ENOENT && ::faccessat(folder_.Fd(), name.c_str(), F_OK, AT_SYMLINK_NOFOLLOW) == 0) {
    return false;
  }
  // A file system without the exchange.
  if (errno == EINVAL || errno == ENOSYS) {
    if (::renameat(folder_.Fd(), name.c_str(), folder.Fd(), fileName.c_str()) == 0) return true;
  }
  FailOn("replace", folder.Path(), fileName.c_str());
}

bool SpareFiles::Create(const std::string& name, const HeldFolder& folder,
                        const std::string& fileName) {
  return MoveIfAbsent(folder_.Fd(), name.c_str(), folder.Fd(), fileName.c_str(), folder.Path());
}

void SpareFiles::Free(const std::string& name) {
  free_.push_back(name);
}

void SpareFiles::Hold(const std::string& name) {
  std::erase(free_, name);
}

void SpareFiles::TrimTo(std::size_t count) {
  while (free_.size() > count) {
    ::unlinkat(folder_.Fd(), free_.back().c_str(), 0);
    free_.pop_back();
  }
}

HeldFolder::~HeldFolder() {
  if (fd_ >= 0) ::close(fd_);
}

HeldFolder::HeldFolder(HeldFolder&& other) noexcept
    : path_(std::move(other.path_)),
      fd_(std::exchange(other.fd_, -1)),
      device_(other.device_),
      inode_(other.inode_) {}

HeldFolder& HeldFolder::operator=(HeldFolder&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    path_ = std::move(other.path_);
    fd_ = std::exchange(other.fd_, -1);
    device_ = other.device_;
    inode_ = other.inode_;
  }
  return *this;
}

bool HeldFolder::IsAt(const fs::path& folder) const {
  struct stat there {};
  return fd_ >= 0 && ::lstat(folder.c_str(), &there) == 0 && S_ISDIR(there.st_mode) &&
         there.st_dev == device_ && there.st_ino == inode_;
}

bool HeldFolder::Has(const std::string& name) const {
  struct stat status {};
  return fd_ >= 0 && ::fstatat(fd_, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
}

void RemoveFile(const HeldFolder& folder, const std::string& name) {
  if (::unlinkat(folder.Fd(), name.c_str(), 0) != 0 && errno != ENOENT) {
    FailOn("remove", folder.Path(), name.c_str());
  }
  if (::fsync(folder.Fd()) != 0) Fail("sync the folder", folder.Path(), errno);
}

HeldFolder HeldFolder::Open(const fs::path& folder) {
  HeldFolder held;
  held.path_ = folder;
  held.fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (held.fd_ >= 0) {
    struct stat status {};
    if (::fstat(held.fd_, &status) != 0) Fail("read the status of", folder, errno);
    held.device_ = status.st_dev;
    held.inode_ = status.st_ino;
    return held;
  }
  const int error = errno;
  struct stat status {};
  if (::lstat(folder.c_str(), &status) != 0) {
    if (errno == ENOENT) return held;
    Fail("open the folder", folder, errno);
  }
  if (S_ISDIR(status.st_mode)) Fail("open the folder", folder, error);
  const std::string what = S_ISLNK(status.st_mode)   ? "a symbolic link"
                           : S_ISREG(status.st_mode) ? "a file"
                                                     : "no folder";
  throw Error("The store's collection " + folder.string() + " is " + what +
              ". Ferrymark reads and writes only a real folder in its place, inside the store; "
              "move what is there out of the store, then try again.");
}

void RemoveTemporaries(const HeldFolder& folder) {
  ListFolder(folder, [&folder](const dirent& entry) {
    if (IsTemporary(entry.d_name)) ::unlinkat(folder.Fd(), entry.d_name, 0);
  });
}

std::vector<ListedFile> ItemFiles(const HeldFolder& folder) {
  std::vector<ListedFile> files;
  const int error = ListFolder(folder, [&](const dirent& entry) {
    const std::string_view name = entry.d_name;
    if (name.starts_with('.') || !name.ends_with(".ics")) return;
    bool regular = entry.d_type == DT_REG;
    // A link is listed when it leads to a file; some file systems give no type at all.
    if (entry.d_type == DT_LNK || entry.d_type == DT_UNKNOWN) {
      struct stat status {};
      regular = ::fstatat(folder.Fd(), entry.d_name, &status, 0) == 0 && S_ISREG(status.st_mode);
    }
    if (regular) files.push_back({std::string(name), entry.d_ino});
  });
  if (error != 0) Fail("read the folder", folder.Path(), error);
  // Sorted as names: comparing whole paths, part by part, took a large store's opening a
  // third of its time.
  std::sort(files.begin(), files.end(),
            [](const ListedFile& a, const ListedFile& b) { return a.name < b.name; });
  return files;
}

namespace {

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

FileStatus StatusAt(int folder, const char* name) {
  struct stat status {};
  // Through a symbolic link, as the file was read.
  if (::fstatat(folder, name, &status, 0) != 0) return FileStatus{.error = errno};
  return {0,           status.st_dev,  status.st_ino, status.st_size,
          status.st_mtim, status.st_ctim, status.st_mode};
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
  return std::hash<std::string_view>{}(text);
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
  return StillAsStampedAt(folder.Fd(), name.c_str(), folder.Path(),
                          StatusAt(folder.Fd(), name.c_str()), stamp);
}

std::vector<FileStatus> StatusesOf(const HeldFolder& folder, const std::vector<ListedFile>& files) {
  std::vector<std::size_t> byInode(files.size());
  for (std::size_t index = 0; index < files.size(); ++index) byInode[index] = index;
  std::sort(byInode.begin(), byInode.end(),
            [&](std::size_t a, std::size_t b) { return files[a].inode < files[b].inode; });
  std::vector<FileStatus> statuses(files.size());
  for (const std::size_t index : byInode) {
    statuses[index] = StatusAt(folder.Fd(), files[index].name.c_str());
  }
  return statuses;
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
