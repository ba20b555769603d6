#include "ferrymark/exchange/task_file.h"

#include <fstream>
#include <iterator>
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
  ReplaceTaskFileContent(file, tasks.empty() ? "" : TaskStringOf(tasks) + "\n");
}

}  // namespace ferrymark::exchange
