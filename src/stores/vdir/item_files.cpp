#include "stores/vdir/item_files.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <future>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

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
  const auto take = [&](std::size_t from, std::size_t to) {
    for (std::size_t at = from; at < to; ++at) {
      statuses[byInode[at]] = StatusOf(folder, files[byInode[at]].name);
    }
  };
  // Most of the time goes to the kernel's lookups of the names, which go on side by side: a
  // large folder's runs of inodes are taken by threads of their own, one a processor, each run
  // long enough to be worth a thread.
  constexpr std::size_t kLeastARun = 2000;
  const std::size_t processors = std::max(1U, std::thread::hardware_concurrency());
  const std::size_t runs = std::clamp<std::size_t>(files.size() / kLeastARun, 1, processors);
  std::vector<std::future<void>> others;
  // The first run, and any that no thread could be had for.
  std::vector<std::pair<std::size_t, std::size_t>> here = {{0, files.size() / runs}};
  for (std::size_t run = 1; run < runs; ++run) {
    const std::size_t from = files.size() * run / runs;
    const std::size_t to = files.size() * (run + 1) / runs;
    try {
      others.push_back(std::async(std::launch::async, take, from, to));
    } catch (const std::system_error&) {
      here.emplace_back(from, to);
    }
  }
  for (const auto& [from, to] : here) take(from, to);
  for (std::future<void>& other : others) other.get();
  return statuses;
}

}  // namespace ferrymark::stores::vdir
