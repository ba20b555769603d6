/*
 * Writes task lists to a file in a temporary folder and reads them back, checking the file's bytes
 * and what else lies in the folder. A write replaces the earlier list completely, and a failed one
 * throws an Error and leaves nothing behind.
 */
#include "ferrymark/exchange/task_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ferrymark/platform/error.h"
#include "host_tasks.h"
#include "temporary_folder.h"

namespace ferrymark::exchange {
namespace {

namespace fs = std::filesystem;

std::vector<HostTask> Tasks(std::initializer_list<const char*> titles) {
  std::vector<HostTask> tasks;
  int id = 1;
  for (const char* title : titles) {
    testing::HostTask task;
    // Identities count from 1 in each call, so separate lists share them and only the titles tell
    // their tasks apart.
    task.t_ID = std::to_string(id++);
    task.title = title;
    tasks.push_back(task.Fields());
  }
  return tasks;
}

std::string Content(const fs::path& file) {
  // Binary mode keeps line ends as they are on disk. A file that cannot be opened reads as empty.
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The iterator gives entries in no fixed order, so comparing the result with a list is only sound
// for at most one entry.
std::vector<std::string> Entries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

TEST(TaskFile, EachWriteReplacesTheListWholeAndLeavesNothingBeside) {
  const testing::TemporaryFolder folder;
  const fs::path file = folder.Path() / "tasks.txt";
  // The line break inside a title must survive, so a line of the file cannot be taken for a task.
  const auto first = Tasks({"Call supplier", "Line one\r\nline two"});
  const auto second = Tasks({"Only task"});

  WriteTaskFile(file, first);
  EXPECT_EQ(ReadTaskFile(file), first);
  EXPECT_EQ(Content(file), TaskStringOf(first) + "\n");

  WriteTaskFile(file, second);
  EXPECT_EQ(ReadTaskFile(file), second);
  EXPECT_EQ(Entries(folder.Path()), std::vector<std::string>{"tasks.txt"});

  // An empty list gives a file of no bytes, without the newline that ends a list with tasks.
  WriteTaskFile(file, {});
  EXPECT_EQ(Content(file), "");
}

TEST(TaskFile, AFileThatCannotBeWrittenIsReportedAndNothingIsLeft) {
  const testing::TemporaryFolder folder;
  // The parent folder is never created, which makes the write fail.
  const fs::path file = folder.Path() / "missing" / "tasks.txt";
  try {
    WriteTaskFile(file, Tasks({"Call supplier"}));
    ADD_FAILURE() << "written";
  } catch (const Error& error) {
    const std::string description = error.Description();
    EXPECT_NE(description.find("cannot write the task file"), std::string::npos) << description;
    EXPECT_NE(description.find("it keeps the list it held before"), std::string::npos)
        << description;
  }
  EXPECT_TRUE(Entries(folder.Path()).empty());
}

}  // namespace
}  // namespace ferrymark::exchange
