#include <sys/stat.h>

#include <cstdlib>
#include <optional>
#include <regex>

#include "cli_fixture.h"
#include "second_client.h"
#include "test_servers.h"

// Passes over data that nobody changed write nothing, in the folder store and on every server:
// no file replaced, no PUT, the host's task file byte for byte as it was. After an edit on
// either side the store settles again, with the edit in both items.
namespace ferrymark::cli {
namespace {

using stores::caldav::testing::kAllServers;
using stores::caldav::testing::ServerKind;
using stores::caldav::testing::TestServer;
using testing::HostTask;

// Tasks of every shape whose dates move between the sides: with and without start and due
// dates, a due date with a time, a recurring task and a completed one.
std::vector<HostTask> SettlingTasks() {
  const auto task = [](int id, std::string start, std::string due) {
    HostTask t;
    t.t_ID = std::to_string(id);
    t.title = "Task " + std::to_string(id);
    t.s_Date = std::move(start);
    t.d_Date = std::move(due);
    t.c_Date = "11/30/2026";
    t.mod_Time = "12/1/2026 10:00:00 AM";
    return t;
  };
  std::vector<HostTask> tasks{task(1, "12/1/2026", "12/30/2026"),
                              task(2, "", "12/30/2026"),
                              task(3, "12/1/2026", ""),
                              task(4, "", ""),
                              task(5, "12/1/2026", "12/30/2026 3:00:00 PM"),
                              task(6, "12/1/2026", "12/30/2026"),
                              task(7, "", "12/20/2026")};
  tasks[5].r_ID = "2";
  tasks[6].stat = "2";
  tasks[6].PC = "100";
  tasks[6].comp_Date = "12/10/2026";
  return tasks;
}

class Settling : public OverPersistedStore {
 protected:
  void SetUp() override {
    OverPersistedStore::SetUp();
    taskFile_ = dir / "tasks.txt";
  }

  // One pass over the task file; its summary line.
  std::string Pass() {
    const Outcome run = Ferrymark({"sync", "--store", location_, "--task-file", taskFile_.string(),
                                   "--locale", "en_US", "--on-error", "stop"});
    EXPECT_EQ(run.status, 0) << run.err << (server_ ? server_->Log() : "");
    return run.err;
  }

  // What shows that a store's items were written: each file's inode, change time and size in
  // the folder store (its status file too), each resource's ETag on a server.
  std::map<std::string, std::string> Evidence() {
    std::map<std::string, std::string> evidence;
    if (SecondClient* client = other_->Client()) {
      for (const auto& [collection, item] : client->Items()) evidence[item.href] = item.etag;
      return evidence;
    }
    const auto note = [&](const fs::path& file) {
      struct stat status {};
      if (::lstat(file.c_str(), &status) != 0) return;
      evidence[file.string()] =
          std::to_string(status.st_ino) + " " + std::to_string(status.st_ctim.tv_sec) + "." +
          std::to_string(status.st_ctim.tv_nsec) + " " + std::to_string(status.st_size);
    };
    for (const fs::path& file : ItemFiles()) note(file);
    note(store / ".ferrymark.sync");
    return evidence;
  }

  // Another program's edit of the task's item of one kind: a new SUMMARY, stamped with the
  // time of the edit as a client does; or, as some clients do, with LAST-MODIFIED left as it was.
  enum class Stamp { Now, Kept };
  void EditElsewhere(int id, const char* component, const std::string& summary,
                     Stamp how = Stamp::Now) {
    const std::string stamp = how == Stamp::Now ? StampNow() : "";
    ASSERT_TRUE(other_->Edit(id, component, summary, stamp)) << component << " of task " << id;
  }

  std::string SummaryOf(int id, const char* component) { return other_->Summary(id, component); }

  // A pass that finds nothing changed: it writes nothing anywhere and hands the host what the
  // last pass did, so the task file stays byte for byte.
  void ExpectQuietPass(const std::string& when) {
    SCOPED_TRACE(when);
    const auto evidence = Evidence();
    const std::string list = ReadFile(taskFile_);
    const std::string summary = Pass();
    EXPECT_TRUE(
        std::regex_search(summary, std::regex("task items: 0 created, 0 updated, [1-9][0-9]* "
                                              "unchanged; appointments: 0 created, 0 "
                                              "updated, [1-9][0-9]* unchanged")))
        << summary;
    EXPECT_EQ(Evidence(), evidence) << summary;
    EXPECT_EQ(ReadFile(taskFile_), list);
  }

  // The host's list as the last pass left it, less the file's final line end.
  std::vector<HostTask> ListInFile() {
    std::string text = ReadFile(taskFile_);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return testing::TasksOf(text);
  }
  HostTask TaskInFile(int id) {
    for (const HostTask& task : ListInFile()) {
      if (task.t_ID == std::to_string(id)) return task;
    }
    ADD_FAILURE() << "no task " << id << " in the task file";
    return {};
  }

  fs::path taskFile_;
};

TEST_P(Settling, UnchangedDataIsWrittenOnceAndEditsSettleWithinTwoPasses) {
  WriteFile(taskFile_, testing::TaskString(SettlingTasks()));
  Pass();
  Pass();
  ExpectQuietPass("third pass");
  ExpectQuietPass("fourth pass");

  // A task without a start keeps its due date through every pass, and so does every other.
  for (const HostTask& task : SettlingTasks()) {
    if (task.d_Date.empty()) continue;
    EXPECT_EQ(TaskInFile(std::stoi(task.t_ID)).d_Date, task.d_Date) << "task " << task.t_ID;
  }

  // A host edit reaches both items, and the store settles.
  std::vector<HostTask> list = ListInFile();
  list[1].title = "Edited in the host";
  list[1].mod_Time = "12/31/2030 10:00:00 AM";
  WriteFile(taskFile_, testing::TaskString(list));
  Pass();
  EXPECT_EQ(SummaryOf(2, "VTODO"), "Edited in the host");
  EXPECT_EQ(SummaryOf(2, "VEVENT"), "Edited in the host");
  Pass();
  ExpectQuietPass("after the host's edit");

  // Another client's edit of either item reaches the host and the other item, and settles.
  for (const auto& [id, component] : {std::pair{1, "VTODO"}, std::pair{6, "VEVENT"}}) {
    const std::string summary = std::string("Edited elsewhere in the ") + component;
    EditElsewhere(id, component, summary);
    Pass();
    EXPECT_EQ(TaskInFile(id).title, summary);
    EXPECT_EQ(SummaryOf(id, "VTODO"), summary);
    EXPECT_EQ(SummaryOf(id, "VEVENT"), summary);
    Pass();
    ExpectQuietPass(std::string("after another client's edit of the ") + component);
  }
}

// An edit that leaves LAST-MODIFIED as it was still wins against a host that did not change:
// the store tells the change by the file or the ETag, and the edit reaches the host and the
// other item.
TEST_P(Settling, AnEditThatKeepsLastModifiedReachesTheHostAndTheOtherItem) {
  WriteFile(taskFile_, testing::TaskString(SettlingTasks()));
  Pass();
  Pass();
  for (const auto& [id, component] : {std::pair{1, "VTODO"}, std::pair{6, "VEVENT"}}) {
    const std::string summary = std::string("Unstamped edit of the ") + component;
    EditElsewhere(id, component, summary, Stamp::Kept);
    Pass();
    EXPECT_EQ(TaskInFile(id).title, summary);
    EXPECT_EQ(SummaryOf(id, "VTODO"), summary);
    EXPECT_EQ(SummaryOf(id, "VEVENT"), summary);
  }
}

// An edit that keeps LAST-MODIFIED, made right after a pass that wrote the item (made it, or
// carried a host edit into it), is told by the tag the store's own write left, and wins.
TEST_P(Settling, AnEditRightAfterThePassThatWroteTheItemReachesTheHost) {
  WriteFile(taskFile_, testing::TaskString(SettlingTasks()));
  Pass();
  EditElsewhere(2, "VTODO", "Unstamped edit after the first pass", Stamp::Kept);
  EditElsewhere(4, "VTODO", "Unstamped edit of a task without dates", Stamp::Kept);
  Pass();
  for (const int id : {2, 4}) EXPECT_EQ(SummaryOf(id, "VTODO"), TaskInFile(id).title);
  EXPECT_EQ(TaskInFile(2).title, "Unstamped edit after the first pass");
  EXPECT_EQ(SummaryOf(2, "VEVENT"), "Unstamped edit after the first pass");
  EXPECT_EQ(TaskInFile(4).title, "Unstamped edit of a task without dates");

  std::vector<HostTask> list = ListInFile();
  list[0].title = "Edited in the host";
  list[0].mod_Time = "12/31/2030 10:00:00 AM";
  WriteFile(taskFile_, testing::TaskString(list));
  Pass();
  EditElsewhere(1, "VEVENT", "Unstamped edit after the host's", Stamp::Kept);
  Pass();
  EXPECT_EQ(TaskInFile(1).title, "Unstamped edit after the host's");
  EXPECT_EQ(SummaryOf(1, "VTODO"), "Unstamped edit after the host's");
}

// A pass that stops after its listing agrees with nothing it listed: the edits it saw reach the
// host with the next pass that goes through.
TEST_P(Settling, EditsSeenByAPassThatStoppedReachTheNextPass) {
  WriteFile(taskFile_, testing::TaskString(SettlingTasks()));
  Pass();
  Pass();
  EditElsewhere(2, "VTODO", "First unstamped edit", Stamp::Kept);
  EditElsewhere(4, "VTODO", "Second unstamped edit", Stamp::Kept);

  // The first task fails, and the pass stops there.
  const std::vector<HostTask> list = ListInFile();
  std::vector<HostTask> failing = list;
  failing[0].mod_Time = "yesterday";
  WriteFile(taskFile_, testing::TaskString(failing));
  const Outcome stopped =
      Ferrymark({"sync", "--store", location_, "--task-file", taskFile_.string(), "--locale",
                 "en_US", "--on-error", "stop"});
  ASSERT_NE(stopped.status, 0) << stopped.err;

  WriteFile(taskFile_, testing::TaskString(list));
  Pass();
  EXPECT_EQ(TaskInFile(2).title, "First unstamped edit");
  EXPECT_EQ(SummaryOf(2, "VTODO"), "First unstamped edit");
  EXPECT_EQ(SummaryOf(2, "VEVENT"), "First unstamped edit");
  EXPECT_EQ(TaskInFile(4).title, "Second unstamped edit");
  EXPECT_EQ(SummaryOf(4, "VTODO"), "Second unstamped edit");
}

// A client that writes back only what it knows drops the store's X- lines: the item stays linked
// to its task, its edit reaches the host and the other item, and no task item is made twice.
TEST_P(Settling, AnItemRewrittenWithoutItsXLinesStaysLinked) {
  WriteFile(taskFile_, testing::TaskString(SettlingTasks()));
  Pass();
  Pass();
  const std::size_t taskItems = other_->Count("VTODO");
  ASSERT_TRUE(other_->RewriteKnownLines(1, "VTODO", "Rewritten without X- lines"));
  Pass();
  EXPECT_EQ(TaskInFile(1).title, "Rewritten without X- lines");
  EXPECT_EQ(SummaryOf(1, "VEVENT"), "Rewritten without X- lines");
  Pass();
  EXPECT_EQ(other_->Count("VTODO"), taskItems);
}

INSTANTIATE_TEST_SUITE_P(Stores, Settling, ::testing::ValuesIn(PersistedStores()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ferrymark::cli
