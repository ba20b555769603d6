#include "stores/vdir/private_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "stores/vdir/file_calls.h"

namespace ferrymark::stores::vdir {

namespace fs = std::filesystem;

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

}  // namespace ferrymark::stores::vdir
