#pragma once

#include <sys/types.h>

#include <ctime>
#include <string>
#include <vector>

#include "stores/vdir/held_folder.h"

// The item files of a collection folder and their statuses, as a store's opening lists them.
namespace ferrymark::stores::vdir {

// A file as its folder lists it.
struct ListedFile {
  std::string name;
  ino_t inode = 0;  // as the listing gives it (a link's own)
};
// The .ics files of a collection folder held open, sorted by name; hidden files are passed over,
// and so is a link that leads to no file.
std::vector<ListedFile> ItemFiles(const HeldFolder& folder);

// A file's status as fstatat gave it (through a symbolic link), or the errno it failed with.
struct FileStatus {
  int error = 0;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  timespec changed{};
  mode_t mode = 0;
};
FileStatus StatusOf(const HeldFolder& folder, const std::string& name);
// The status of each listed file, in the list's order. They are taken in order of the listing's
// inode numbers, the order in which a file system keeps its inodes: a store's files are mostly
// written one after another, so that the kernel's caches and, after a restart, the disk are read
// in runs rather than at random.
std::vector<FileStatus> StatusesOf(const HeldFolder& folder, const std::vector<ListedFile>& files);

}  // namespace ferrymark::stores::vdir
