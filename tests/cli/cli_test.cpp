/*
 * Runs the built program through the fixture's Sync and Ferrymark helpers and judges it from
 * outside, by exit status, standard output, standard error and the files it leaves. The statuses
 * asserted here are 0 for a finished pass or listing, 1 for a pass that stopped or could not open
 * its store, 2 for a usage error and 4 for a pass that finished with a task passed over. Tests
 * that need a filled store run a first Sync, and those that must prove nothing was written compare
 * a Snapshot of the store taken before and after.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>

#include "cli_fixture.h"
#include "ferrymark/version.h"

// The command-line host end to end: the real program, its files, streams and exit statuses.
namespace ferrymark::cli {
namespace {

using testing::HostTask;

TEST_F(CommandLine, SyncReadsTheTaskStringAndWritesTheResult) {
  // The second task has no due date, so it makes a task item but no appointment: hence 2 items and
  // 1 appointment created in the summary below.
  const std::string tasks = testing::TaskString({Task(1), Task(2, "")});
  const Outcome run = Sync(tasks + "\n");
  ASSERT_EQ(run.status, 0) << run.err;
  // An assertion, because back() on an empty string is undefined.
  ASSERT_FALSE(run.out.empty());
  EXPECT_EQ(run.out.back(), '\n');
  // The final newline belongs to the stream and not to the task string, so it is cut off before
  // parsing.
  const auto records = testing::TasksOf(run.out.substr(0, run.out.size() - 1));
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].title, "Task 1");
  // A task without a due date comes back with this date in place of an empty one.
  EXPECT_EQ(records[1].d_Date, "1/1/4501");
  EXPECT_NE(run.err.find("event: StartSync"), std::string::npos);
  EXPECT_NE(run.err.find("event: RanOnce"), std::string::npos);
  EXPECT_NE(run.err.find("task items: 2 created, 0 updated, 0 unchanged; appointments: 1 created, 0 "
                         "updated, 0 unchanged; 2 records handed back; 0 tasks failed"),
            std::string::npos)
      << run.err;
  // A directory iterator equals a default-constructed one only when nothing is left to list, so
  // this holds if the folder has at least one entry.
  EXPECT_EQ(fs::directory_iterator(store / "tasks") != fs::directory_iterator(), true);
}

TEST_F(CommandLine, FilesInAndOut) {
  WriteFile(dir / "tasks.txt", testing::TaskString({Task(1)}));
  const Outcome run = Sync(
      "", {"--tasks", (dir / "tasks.txt").string(), "--output", (dir / "result.txt").string()});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(run.out.empty());
  // The result file is parsed whole, with no last character cut off as is done for standard
  // output.
  EXPECT_EQ(testing::TasksOf(ReadFile(dir / "result.txt")).size(), 1u);
}

TEST_F(CommandLine, TheErrorPromptIsAnsweredAsOnErrorSays) {
  // An identity that does not fit 16 bits fails when it is read back.
  const std::string tasks = testing::TaskString({Task(40000), Task(2)});
  // 40000 is above 32767, the largest signed 16-bit value, while 2 fits: one bad task comes before
  // one good one, and the answer to the prompt decides whether the good one is reached.
  const Outcome stop = Sync(tasks, {"--on-error", "stop"});
  EXPECT_EQ(stop.status, 1);
  EXPECT_TRUE(stop.out.empty()) << "no result after a stopped pass";
  EXPECT_NE(stop.err.find("Error occurred During Sync \nMessage: Overflow"), std::string::npos)
      << stop.err;
  EXPECT_NE(stop.err.find("event: GotError"), std::string::npos);

  const Outcome go = Sync(tasks, {"--on-error", "continue"});
  EXPECT_EQ(go.status, 4) << "completed, with a task passed over" << go.err;
  const auto records = testing::TasksOf(go.out.substr(0, go.out.size() - 1));
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].t_ID, "2");
  EXPECT_NE(go.err.find("1 tasks failed"), std::string::npos) << go.err;
}

TEST_F(CommandLine, WithoutATerminalThePromptStops) {
  // No --on-error is given and standard input carries the tasks, so nobody can answer the prompt;
  // the status is the one "stop" gives.
  const Outcome run = Sync(testing::TaskString({Task(40000)}));
  EXPECT_EQ(run.status, 1);
}

TEST_F(CommandLine, ADryRunChangesNoFileAndShowsWhatAPassWouldDo) {
  ASSERT_EQ(Sync(testing::TaskString({Task(1), Task(2)})).status, 0);
  const auto before = Snapshot(store);
  HostTask edited = Task(1);
  edited.title = "Renamed on the host";
  // Later than the first pass's writing, so the host's edit is the newer side and counts as an
  // update.
  edited.mod_Time = "12/31/2030 10:00:00 AM";
  const Outcome run = Sync(testing::TaskString({edited, Task(3)}), {"--dry-run"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Snapshot(store), before);
  const auto records = testing::TasksOf(run.out.substr(0, run.out.size() - 1));
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].title, "Renamed on the host");
  // Against a store holding tasks 1 and 2, the edited task 1 is the one update and task 3 the one
  // creation.
  EXPECT_NE(run.err.find("dry run, nothing written: task items: 1 created, 1 updated"),
            std::string::npos)
      << run.err;
}

TEST_F(CommandLine, ADryRunFailsWhereAPassWould) {
  // A file where a folder of the store's path belongs: the store cannot be created there.
  WriteFile(dir / "file", "in the way");
  // Sync takes its store from this member, so the assignment redirects both runs. A regular file
  // as a parent makes the creation fail whatever the user's permissions.
  store = dir / "file" / "store";
  for (const char* mode : {"--on-error=stop", "--dry-run"}) {
    SCOPED_TRACE(mode);
    const Outcome run = Sync(testing::TaskString({Task(1)}), {mode});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("Cannot create the folder " + dir.string() + "/file"), std::string::npos)
        << run.err;
    EXPECT_TRUE(run.out.empty());
  }
}

TEST_F(CommandLine, ShowListsTheStore) {
  HostTask task = Task(7);
  task.title = "Say \"hello\"";
  ASSERT_EQ(Sync(testing::TaskString({task})).status, 0);
  // The locale is fixed so that the text does not depend on the environment the tests run in.
  const Outcome table = Ferrymark({"show", "--store", store.string(), "--locale", "en_US"});
  ASSERT_EQ(table.status, 0) << table.err;
  EXPECT_NE(table.out.find("Task items: 1"), std::string::npos) << table.out;
  EXPECT_NE(table.out.find("CVTaskID = 7"), std::string::npos) << table.out;
  const Outcome json = Ferrymark({"show", "--store", store.string(), "--json"});
  ASSERT_EQ(json.status, 0) << json.err;
  // The quotes in the title must come out escaped by backslashes, or the JSON would end the string
  // early.
  EXPECT_NE(json.out.find("\"subject\": \"Say \\\"hello\\\"\""), std::string::npos) << json.out;
  EXPECT_NE(json.out.find("\"dueDate\": \"2008-03-05T00:00:00\""), std::string::npos) << json.out;
  EXPECT_NE(json.out.find("{\"name\": \"CVTaskID\", \"type\": 20, \"value\": 7}"),
            std::string::npos);
}

TEST_F(CommandLine, AStoreInUseFailsAtOnceSayingSoAndWritesNothing) {
  ASSERT_EQ(Sync(testing::TaskString({Task(1)})).status, 0);
  const auto before = Snapshot(store);
  const int lock = ::open((store / ".ferrymark.lock").c_str(), O_RDONLY);
  ASSERT_GE(lock, 0);
  // The lock belongs to this open file description, so the program's own open of the file
  // conflicts with it until the close below. LOCK_NB makes a lock already held fail the test
  // instead of hanging it.
  ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
  const Outcome run = Sync(testing::TaskString({Task(2)}));
  ::close(lock);
  EXPECT_EQ(run.status, 1);
  // The store and the cause, once, in place of the control's text about a groupware client
  // this store is not.
  const std::string failure = "the folder store '" + store.string() + "' could not be opened";
  const auto cause = run.err.find(failure);
  ASSERT_NE(cause, std::string::npos) << run.err;
  EXPECT_LT(cause, run.err.find("event: GotError")) << run.err;
  // Searching from one past the first match finds only a second occurrence, which must not exist.
  EXPECT_EQ(run.err.find(failure, cause + 1), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("in use"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("Outlook"), std::string::npos) << run.err;
  EXPECT_EQ(Snapshot(store), before);
}

TEST_F(CommandLine, NoTasksIsNoError) {
  const Outcome run = Sync("");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("No Corvanta Tasks Received, Exiting Sync"), std::string::npos);
}

TEST_F(CommandLine, VersionPrintsTheBuildsVersion) {
  const Outcome run = Ferrymark({"--version"});
  EXPECT_EQ(run.status, 0) << run.err;
  // The literals are joined at compile time, so FERRYMARK_VERSION has to be a string literal.
  EXPECT_EQ(run.out, "ferrymark " FERRYMARK_VERSION "\n");
}

TEST_F(CommandLine, UsageErrorsExitWithTwoAndSayWhatToDo) {
  const struct {
    std::vector<std::string> args;
    // Owns its text because one case builds it from dir at run time; a pointer into that temporary
    // would dangle.
    std::string says;
  } cases[] = {
      {{"sync", "--on-error", "maybe"}, "--on-error"},
      {{"sync", "--bogus"}, "bogus"},
      {{"sync", "--locale", "xx_YY"}, "xx_YY"},
      // All of it taken for a codeset, this once meant en_US.
      {{"sync", "--locale", "../../../../etc/passwd"}, "\"../../../../etc/passwd\" is unknown"},
      {{"sync", "--store", "unused", "--tasks", "/nonexistent/tasks.txt"},
       "/nonexistent/tasks.txt"},
      {{"sync", "--store", "unused", "--tasks", dir.string()},
       "the task file '" + dir.string() + "' is a folder"},
      // Without a limit this read until memory ran out.
      {{"sync", "--store", "unused", "--tasks", "/dev/zero"}, "more than the 256 MiB"},
      {{"sync", "--task-file", "a", "--output", "b"}, "--task-file"},
      {{}, "subcommand"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.says);
    const Outcome run = Ferrymark(c.args);
    EXPECT_EQ(run.status, 2);
    // Both streams are searched, so the test does not fix which one carries the message.
    EXPECT_NE((run.err + run.out).find(c.says), std::string::npos) << run.err;
  }
}

// A relative HOME would put the store under whatever folder is current: it is ignored, as a
// relative XDG_DATA_HOME is.
TEST_F(CommandLine, ARelativeHomeIsNoPlaceForTheStore) {
  // The process id keeps test processes running side by side from sharing the name.
  const std::string relative = "ferrymark-relative-home-" + std::to_string(::getpid());
  const char* home = std::getenv("HOME");
  // Copied before setenv, which may invalidate the pointer getenv returned.
  const std::string savedHome = home != nullptr ? home : "";
  const char* dataHome = std::getenv("XDG_DATA_HOME");
  const std::string savedDataHome = dataHome != nullptr ? dataHome : "";
  ::setenv("HOME", relative.c_str(), 1);
  ::unsetenv("XDG_DATA_HOME");
  const Outcome run = Ferrymark({"show"});
  ::setenv("HOME", savedHome.c_str(), 1);
  // A variable that was not set at the start stays unset, which differs from being set to nothing.
  if (dataHome != nullptr) ::setenv("XDG_DATA_HOME", savedDataHome.c_str(), 1);
  EXPECT_EQ(run.status, 2) << run.err;
  EXPECT_NE(run.err.find("nor HOME is set to an absolute path"), std::string::npos) << run.err;
  // Resolved against the test's current folder, where a store under the relative HOME would have
  // appeared.
  EXPECT_FALSE(fs::exists(relative));
}

}  // namespace
}  // namespace ferrymark::cli
