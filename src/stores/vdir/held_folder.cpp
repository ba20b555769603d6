/*
 * Opens a store folder once by its path and then works through the descriptor, so that calls by
 * name act in that same folder even after its path is renamed or replaced. Open notes the device
 * and inode of what it opened, and IsAt compares a path with them. The descriptor has one owner: a
 * move leaves -1 behind, which the destructor skips.
 */
#include "stores/vdir/held_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "ferrymark/platform/error.h"
#include "stores/vdir/file_calls.h"

namespace ferrymark::stores::vdir {

namespace fs = std::filesystem;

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
  // lstat sees a link as a link, so one leading back to the held folder does not count. An open
  // descriptor keeps the inode from being reused, so equal numbers mean the same folder.
  return fd_ >= 0 && ::lstat(folder.c_str(), &there) == 0 && S_ISDIR(there.st_mode) &&
         there.st_dev == device_ && there.st_ino == inode_;
}

bool HeldFolder::Has(const std::string& name) const {
  struct stat status {};
  return fd_ >= 0 && ::fstatat(fd_, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
}

void RemoveFile(const HeldFolder& folder, const std::string& name) {
  // A file already gone counts as removed, and the folder is synced all the same.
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
  // Kept because lstat may overwrite errno: when a real folder is there, the error reported is the
  // one that stopped the open.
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

}  // namespace ferrymark::stores::vdir
