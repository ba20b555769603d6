#include "ferrymark/exchange/task_file.h"

#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "ferrymark/platform/error.h"
#include "replace_file.h"

namespace ferrymark::exchange {
namespace fs = std::filesystem;

void FailWritingTaskFile(const fs::path& file, const std::string& why) {
  throw Error("cannot write the task file '" + file.string() + "': " + why +
              "; it keeps the list it held before");
}

namespace {

// A symbolic link is followed, so that the file it names is replaced and the link stays.
void ReplaceTaskFileContent(const fs::path& file, std::string_view text) {
  std::error_code error;
  const fs::path target = fs::is_symlink(file) ? fs::canonical(file, error) : file;
  if (error) FailWritingTaskFile(file, "its link cannot be followed (" + error.message() + ")");
  ReplaceFileContent(file, target, text);
}

}  // namespace

std::string ReadTaskFileText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw Error("cannot read the task file '" + file.string() + "': check the path");
  // Its size is known before it is read: a file far larger than any task list (or one without an
  // end) is refused without reading it.
  std::error_code error;
  const auto size = fs::file_size(file, error);
  if (!error && size > kMostTaskFileBytes) {
    throw Error("the task file '" + file.string() + "' holds " + std::to_string(size >> 20) +
                " MiB, more than the " + std::to_string(kMostTaskFileBytes >> 20) +
                " MiB a task list may have");
  }
  std::string text;
  char buffer[1 << 16];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    if (text.size() + static_cast<std::size_t>(in.gcount()) > kMostTaskFileBytes) {
      throw Error("the task file '" + file.string() + "' holds more than the " +
                  std::to_string(kMostTaskFileBytes >> 20) + " MiB a task list may have");
    }
    text.append(buffer, static_cast<std::size_t>(in.gcount()));
  }
  return text;
}

std::vector<HostTask> TasksOfTaskFile(const fs::path& file, std::string text) {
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

std::vector<HostTask> ReadTaskFile(const fs::path& file) {
  return TasksOfTaskFile(file, ReadTaskFileText(file));
}

void WriteTaskFile(const fs::path& file, const std::vector<HostTask>& tasks) {
  ReplaceTaskFileContent(file, tasks.empty() ? "" : TaskStringOf(tasks) + "\n");
}

void CheckTaskFileWritable(const fs::path& file) {
  std::error_code error;
  const fs::path target = fs::is_symlink(file) ? fs::canonical(file, error) : file;
  if (error) FailWritingTaskFile(file, "its link cannot be followed (" + error.message() + ")");
  ProbeReplaceFile(file, target);
}

std::optional<fs::path> WriteTaskFileUnlessChanged(const fs::path& file,
                                                   const std::vector<HostTask>& tasks,
                                                   const std::string& asRead) {
  std::string now;
  try {
    now = ReadTaskFileText(file);
  } catch (const Error&) {
    now.clear();
    now.push_back('\0');  // gone or unreadable: changed all the same
  }
  if (now == asRead) {
    WriteTaskFile(file, tasks);
    return std::nullopt;
  }
  fs::path beside = file;
  beside += kChangedTaskFileSuffix;
  const std::string text = tasks.empty() ? "" : TaskStringOf(tasks) + "\n";
  ReplaceFileContent(beside, beside, text);
  return beside;
}

}  // namespace ferrymark::exchange
