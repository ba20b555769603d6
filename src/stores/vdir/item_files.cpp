#include "stores/vdir/item_files.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

#include "stores/vdir/file_calls.h"

namespace ferrymark::stores::vdir {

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

FileStatus StatusOf(const HeldFolder& folder, const std::string& name) {
  struct stat status {};
  // Through a symbolic link, as the file was read.
  if (::fstatat(folder.Fd(), name.c_str(), &status, 0) != 0) return FileStatus{.error = errno};
  return {0,
          status.st_dev,
          status.st_ino,
          status.st_size,
          status.st_mtim,
          status.st_ctim,
          status.st_mode};
}

std::vector<FileStatus> StatusesOf(const HeldFolder& folder, const std::vector<ListedFile>& files) {
  std::vector<std::size_t> byInode(files.size());
  for (std::size_t index = 0; index < files.size(); ++index) byInode[index] = index;
  std::sort(byInode.begin(), byInode.end(),
            [&](std::size_t a, std::size_t b) { return files[a].inode < files[b].inode; });
  std::vector<FileStatus> statuses(files.size());
  for (const std::size_t index : byInode) statuses[index] = StatusOf(folder, files[index].name);
  return statuses;
}

}  // namespace ferrymark::stores::vdir
