// Replacing a task file on POSIX systems: a temporary file beside it, synced, renamed over it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "replace_file.h"

namespace ferrymark::exchange {
namespace fs = std::filesystem;
namespace {

// Closes the descriptor and removes the temporary file unless it was renamed into place.
class TemporaryFile {
 public:
  explicit TemporaryFile(const fs::path& next) : path_(next.string() + ".XXXXXX") {
    fd_ = ::mkostemp(path_.data(), O_CLOEXEC);
  }
  ~TemporaryFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!renamed_) ::unlink(path_.c_str());
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  int Fd() const { return fd_; }
  const std::string& Path() const { return path_; }
  // Closing reports the last write errors some file systems defer until then.
  bool Close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }
  void Renamed() { renamed_ = true; }

 private:
  std::string path_;
  int fd_ = -1;
  bool renamed_ = false;
};

bool WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// The rename is durable only once the folder's entry is on disk too.
void SyncFolder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

std::string SystemError() {
  return std::strerror(errno);
}

std::string HiddenName(const fs::path& target) {
  std::string hidden(1, '.');
  hidden += target.filename().string();
  return hidden;
}

}  // namespace

void ProbeReplaceFile(const fs::path& file, const fs::path& target) {
  struct stat status {};
  if (::stat(target.c_str(), &status) == 0) {
    if (!S_ISREG(status.st_mode)) FailWritingTaskFile(file, "it is no regular file");
    if ((status.st_mode & S_IWUSR) == 0 || ::access(target.c_str(), W_OK) != 0) {
      FailWritingTaskFile(file, "it is read-only; make it writable if it is meant to be synced");
    }
  }
  const TemporaryFile temporary(fs::path(target).replace_filename(HiddenName(target)));
  if (temporary.Fd() < 0) {
    FailWritingTaskFile(file, "no temporary file beside it: " + SystemError());
  }
}

void ReplaceFileContent(const fs::path& file, const fs::path& target, std::string_view text) {
  struct stat before {};
  const bool existed = ::stat(target.c_str(), &before) == 0;

  // Hidden, so that a listing of the folder does not show it while it is written.
  TemporaryFile temporary(fs::path(target).replace_filename(HiddenName(target)));
  if (temporary.Fd() < 0) {
    FailWritingTaskFile(file, "no temporary file beside it: " + SystemError());
  }
  if (existed && ::fchmod(temporary.Fd(), before.st_mode & 07777) != 0) {
    FailWritingTaskFile(file, "cannot keep its permissions: " + SystemError());
  }
  if (!WriteAll(temporary.Fd(), text) || ::fsync(temporary.Fd()) != 0 || !temporary.Close()) {
    FailWritingTaskFile(file, SystemError() + " (check the free space)");
  }
  if (::rename(temporary.Path().c_str(), target.c_str()) != 0) {
    FailWritingTaskFile(file, SystemError());
  }
  temporary.Renamed();
  SyncFolder(target.has_parent_path() ? target.parent_path() : fs::path("."));
}

}  // namespace ferrymark::exchange
