/*
 * Wraps closing, writing in full and moving without overwriting. A failed write or move ends in a
 * thrown Error, while a taken name and the result of an explicit close go back to the caller.
 */
#include "stores/vdir/file_calls.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "ferrymark/platform/error.h"

namespace ferrymark::stores::vdir {

namespace fs = std::filesystem;

[[noreturn]] void Fail(const std::string& what, const fs::path& path, int error) {
  throw Error("Cannot " + what + " " + path.string() + ": " + std::strerror(error));
}

fs::path Shown(const fs::path& folder, const char* name) {
  return folder.empty() ? fs::path(name) : folder / name;
}

[[noreturn]] void FailOn(const std::string& what, const fs::path& folder, const char* name) {
  // Saved first, since building the path in Shown may allocate and change errno.
  const int error = errno;
  Fail(what, Shown(folder, name), error);
}

Descriptor::~Descriptor() {
  if (fd_ >= 0) ::close(fd_);
}

int Descriptor::Close() {
  const int result = ::close(fd_);
  // Cleared even when close fails, so the destructor cannot close a number that may by then belong
  // to another open file.
  fd_ = -1;
  return result;
}

void WriteAll(int fd, std::string_view contents, const fs::path& path) {
  while (!contents.empty()) {
    const ssize_t written = ::write(fd, contents.data(), contents.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      Fail("write", path, errno);
    }
    // A write may take only part: of 10 bytes with 4 written, the next round offers the last 6.
    contents.remove_prefix(static_cast<std::size_t>(written));
  }
}

bool MoveIfAbsent(int from, const char* name, int into, const char* to,
                  const fs::path& shownFolder) {
  // Check and rename are one step in the kernel, so no other program can take the name in between.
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

}  // namespace ferrymark::stores::vdir
