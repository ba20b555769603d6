/*
 * Takes an flock on a lock file without waiting and ties it to one descriptor, which the object
 * owns. Both public ways to take it meet in TakeAt, which opens the file, checks that it is a
 * regular one, and stores the descriptor once the lock is held; closing it gives the lock up.
 */
#include "stores/resource/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "ferrymark/platform/error.h"

namespace ferrymark::stores::resource {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void Fail(const std::string& what, const fs::path& path, int error) {
  throw Error("Cannot " + what + " " + path.string() + ": " + std::strerror(error));
}

}  // namespace

FileLock::~FileLock() {
  Release();
}

FileLock::FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    Release();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

bool FileLock::Take(const fs::path& file, Mode mode) {
  return TakeAt(AT_FDCWD, file, file, mode);
}

bool FileLock::TakeIn(int folder, const fs::path& shownFolder, const std::string& name, Mode mode) {
  return TakeAt(folder, name, shownFolder / name, mode);
}

bool FileLock::TakeAt(int folder, const fs::path& file, const fs::path& shownFile, Mode mode) {
  // A lock already held is given up first, so it is lost even when this attempt fails.
  Release();
  // Whatever another program put in the lock file's place must neither block the open (a FIFO
  // waits for a writer) nor be followed or become our terminal.
  constexpr int kSafe = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
  int fd = -1;
  if (mode == Mode::Exclusive) {
    // O_EXCL shows whether this call made the file. Only then are its permissions set, since the
    // umask may have narrowed the 0600 given here; an existing file keeps its own.
    fd = ::openat(folder, file.c_str(), O_RDWR | O_CREAT | O_EXCL | kSafe, 0600);
    if (fd >= 0 && ::fchmod(fd, 0600) != 0) {
      const int error = errno;
      ::close(fd);
      Fail("set the permissions of", shownFile, error);
    }
    if (fd < 0 && errno == EEXIST) fd = ::openat(folder, file.c_str(), O_RDWR | kSafe);
  } else {
    fd = ::openat(folder, file.c_str(), O_RDONLY | kSafe);
    // True without a lock: fd_ stays -1, so Held() is false after this success.
    if (fd < 0 && errno == ENOENT) return true;
  }
  const auto notAFile = [&shownFile] {
    return Error("The lock file " + shownFile.string() +
                 " is not a regular file. Ferrymark creates it as one; remove what is there, "
                 "then try again.");
  };
  // A symbolic link (refused by O_NOFOLLOW) or a folder in its place.
  if (fd < 0 && (errno == ELOOP || errno == EISDIR)) throw notAFile();
  if (fd < 0) Fail("open the lock file", shownFile, errno);
  struct stat status {};
  if (::fstat(fd, &status) != 0) {
    const int error = errno;
    ::close(fd);
    Fail("read the status of the lock file", shownFile, error);
  }
  // Checked on the open descriptor, so it is the very file that gets locked. A folder opened
  // read-only gets this far, as the open itself does not refuse it.
  if (!S_ISREG(status.st_mode)) {
    ::close(fd);
    throw notAFile();
  }
  if (::flock(fd, (mode == Mode::Exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK) return false;
    Fail("lock", shownFile, error);
  }
  fd_ = fd;
  return true;
}

void FileLock::Release() {
  // Closing drops the flock; the file itself stays for the next holder.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace ferrymark::stores::resource
