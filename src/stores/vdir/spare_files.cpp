#include "stores/vdir/spare_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <utility>

#include "ferrymark/platform/error.h"
#include "stores/vdir/file_calls.h"

namespace ferrymark::stores::vdir {

namespace fs = std::filesystem;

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
  ListFolder(spares.folder_,
             [&spares](const dirent& entry) { spares.free_.emplace_back(entry.d_name); });
  return spares;
}

int SpareFiles::OpenForReuse(const std::string& name) {
  const int fd =
      ::openat(folder_.Fd(), name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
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
    fd = ::openat(folder_.Fd(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  0600);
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
  if (::renameat2(folder_.Fd(), name.c_str(), folder.Fd(), fileName.c_str(), RENAME_EXCHANGE) ==
      0) {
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

}  // namespace ferrymark::stores::vdir
