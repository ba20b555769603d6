#include "ferrymark/exchange/task_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "ferrymark/platform/error.h"

namespace ferrymark::exchange {
namespace fs = std::filesystem;
namespace {

[[noreturn]] void FailWriting(const fs::path& file, const std::string& why) {
  throw Error("cannot write the task file '" + file.string() + "': " + why +
              "; it keeps the list it held before");
}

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

void ReplaceFileContent(const fs::path& file, std::string_view text) {
  std::error_code error;
  const fs::path target = fs::is_symlink(file) ? fs::canonical(file, error) : file;
  if (error) FailWriting(file, "its link cannot be followed (" + error.message() + ")");
  struct stat before {};
  const bool existed = ::stat(target.c_str(), &before) == 0;

  // Hidden, so that a listing of the folder does not show it while it is written.
  std::string hidden(1, '.');
  hidden += target.filename().string();
  TemporaryFile temporary(fs::path(target).replace_filename(hidden));
  if (temporary.Fd() < 0) FailWriting(file, "no temporary file beside it: " + SystemError());
  if (existed && ::fchmod(temporary.Fd(), before.st_mode & 07777) != 0) {
    FailWriting(file, "cannot keep its permissions: " + SystemError());
  }
  if (!WriteAll(temporary.Fd(), text) || ::fsync(temporary.Fd()) != 0 || !temporary.Close()) {
    FailWriting(file, SystemError() + " (check the free space)");
  }
  if (::rename(temporary.Path().c_str(), target.c_str()) != 0) {
    FailWriting(file, SystemError());
  }
  temporary.Renamed();
  SyncFolder(target.has_parent_path() ? target.parent_path() : fs::path("."));
}

}  // namespace

std::vector<HostTask> ReadTaskFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw Error("cannot read the task file '" + file.string() + "': check the path");
  std::string text(std::istreambuf_iterator<char>(in), {});
  // One line end closes the file, as an editor leaves it; it is not part of the last field.
  if (!text.empty() && text.back() == '\n') text.pop_back();
  if (!text.empty() && text.back() == '\r') text.pop_back();
  try {
    return HostTasksOf(text);
  } catch (const Error& e) {
    throw Error("the task file '" + file.string() + "' cannot be kept: " + e.Description() +
                ". Fix the file");
  }
}

void WriteTaskFile(const fs::path& file, const std::vector<HostTask>& tasks) {
  ReplaceFileContent(file, tasks.empty() ? "" : TaskStringOf(tasks) + "\n");
}

}  // namespace ferrymark::exchange
