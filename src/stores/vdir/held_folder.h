#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <string_view>

// A folder of the store held open for a session, and what is done in it by name.
namespace ferrymark::stores::vdir {

// A folder of the store held open for a session. It is opened without following a symbolic link
// in its place: a link would take the store's reads, writes and clean-up to another folder,
// one that another program or another store may use.
class HeldFolder {
 public:
  HeldFolder() = default;
  ~HeldFolder();
  HeldFolder(HeldFolder&& other) noexcept;
  HeldFolder& operator=(HeldFolder&& other) noexcept;

  // Opens the folder; Held() is false when nothing is there. Throws ferrymark::Error when
  // something other than a folder (a symbolic link, a file) is in its place.
  static HeldFolder Open(const std::filesystem::path& folder);
  bool Held() const { return fd_ >= 0; }
  int Fd() const { return fd_; }
  const std::filesystem::path& Path() const { return path_; }
  // The device the folder is on; 0 when it is not held.
  dev_t Device() const { return device_; }
  // Whether the path still names the held folder itself, not a link or anything put in its place.
  bool IsAt(const std::filesystem::path& folder) const;
  // Whether anything, a symbolic link too, has the name in the folder.
  bool Has(const std::string& name) const;

 private:
  std::filesystem::path path_;
  int fd_ = -1;
  dev_t device_ = 0;
  ino_t inode_ = 0;
};

// Removes the file of a folder held open, if there, by its name there (a symbolic link as
// itself), and syncs the folder.
void RemoveFile(const HeldFolder& folder, const std::string& name);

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

}  // namespace ferrymark::stores::vdir
