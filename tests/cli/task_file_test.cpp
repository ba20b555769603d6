/*
 * Runs the program with `--task-file` on a list in the test's directory and checks the exit status
 * and messages, the text left in the list and what the store holds. The tests on `TaskFile` start
 * a pass through one helper and read the list and the store back with modification times masked,
 * so that states after different passes compare equal. Lists that must be refused before a pass
 * starts form a table of cases run by one parameterized test.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <regex>

#include "cli_fixture.h"
#include "ferrymark/exchange/host_tasks.h"

// `sync --task-file`: the command-line host keeping a host's task list from pass to pass.
namespace ferrymark::cli {
namespace {

using testing::HostTask;

class TaskFile : public CommandLine {
 protected:
  void SetUp() override {
    CommandLine::SetUp();
    file = dir / "tasks.txt";
  }

  // The fixed options go in front of the extra ones, so {"--dry-run"} becomes --task-file, the
  // path, --on-error, stop, --dry-run. With "stop" the first prompt ends the pass.
  Outcome SyncFile(std::vector<std::string> extra = {}) {
    extra.insert(extra.begin(), {"--task-file", file.string(), "--on-error", "stop"});
    return Ferrymark(SyncArgs(std::move(extra)));
  }

  // The store as the program lists it, modification times masked.
  std::string Items() {
    const Outcome show = Ferrymark({"show", "--store", store.string(), "--json"});
    EXPECT_EQ(show.status, 0) << show.err;
    // The match runs up to the next comma, so only the time's value is replaced and the fields
    // after it still count in a comparison.
    static const std::regex modified("\"lastModificationTime\": [^,]*");
    return std::regex_replace(show.out, modified, "\"lastModificationTime\": _");
  }

  // The file's tasks, modification times masked.
  std::vector<exchange::HostTask> Tasks() {
    std::string text = ReadFile(file);
    // One line feed ends the file and is not part of the task string. An empty file is left alone,
    // since back() needs at least one character.
    if (!text.empty() && text.back() == '\n') text.pop_back();
    std::vector<exchange::HostTask> tasks = exchange::HostTasksOf(text);
    for (auto& task : tasks) task[exchange::field::mod_Time] = "_";
    return tasks;
  }

  fs::path file;
};

TEST_F(TaskFile, PassesAfterTheFirstLeaveEveryTaskAndItemAsTheFirstLeftThem) {
  HostTask firmAndPrivate = Task(1);
  firmAndPrivate.ft_Date = "1";
  firmAndPrivate.sen = "1";
  // Without a due date and unchanged, this task gets no record from the second pass on.
  HostTask undated = Task(2, "");
  HostTask plain = Task(3);
  // iCalendar text escapes a comma, so notes holding one would change from pass to pass if an
  // escape were added or lost.
  plain.comm = "Notes, kept";
  WriteFile(file, testing::TaskString({firmAndPrivate, undated, plain}) + "\n");

  const Outcome first = SyncFile();
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_TRUE(first.out.empty()) << "the result goes into the file";
  // Later passes are measured against the state after the first one, not against the input,
  // because the first pass rewrites fields: the empty due date becomes 1/1/4501.
  const auto tasksAfterFirst = Tasks();
  const std::string itemsAfterFirst = Items();
  ASSERT_EQ(tasksAfterFirst.size(), 3u);
  EXPECT_EQ(tasksAfterFirst[0][exchange::field::ft_Date], "1");
  EXPECT_EQ(tasksAfterFirst[0][exchange::field::sen], "1");
  EXPECT_EQ(tasksAfterFirst[1][exchange::field::d_Date], "1/1/4501");

  for (int pass = 2; pass <= 3; ++pass) {
    SCOPED_TRACE(pass);
    const Outcome again = SyncFile();
    ASSERT_EQ(again.status, 0) << again.err;
    // Three tasks less the undated one make two records, while the file must still list all three:
    // a task without a record is kept, not dropped.
    EXPECT_NE(again.err.find("2 records handed back"), std::string::npos) << again.err;
    EXPECT_EQ(Tasks(), tasksAfterFirst);
    EXPECT_EQ(Items(), itemsAfterFirst);
  }
  const std::string text = ReadFile(file);
  // The flags went in as "1" and must stay in that form in the file, not turn into the word.
  EXPECT_EQ(text.find("True"), std::string::npos) << text;
  EXPECT_EQ(text.back(), '\n');
  ExpectValidStore();
}

TEST_F(TaskFile, NothingIsWrittenWhenThePassDoesNotComplete) {
  // An identity that does not fit 16 bits fails when it is read back; the prompt stops the pass.
  const std::string text = testing::TaskString({Task(1), Task(40000)}) + "\n";
  // 40000 is above 32767, the largest signed 16-bit number. Task 1 has a usable identity, so an
  // unchanged file also shows that no partial result is written.
  WriteFile(file, text);
  const Outcome run = SyncFile();
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(ReadFile(file), text);
  EXPECT_NE(run.err.find("no result was written"), std::string::npos) << run.err;
}

// The host is told of a pass only once the store holds its saves: writes that cannot be put in
// place fail the pass, the task file keeps the host's text, and a later pass makes them.
TEST_F(TaskFile, APassWhoseWritesCannotBePutInPlaceLeavesTheFileAsItWas) {
  // Root writes into any folder: the program runs as an unprivileged user, which owns the test's
  // files, so that a collection folder it may not write into stops its writes.
  if (::geteuid() == 0) {
    launcher = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  }
  // Does nothing for an ordinary user, who owns the files already. An ASSERT in here returns from
  // the lambda only: the failure is recorded, but the test's body goes on.
  const auto giveAway = [&] {
    if (launcher.empty()) return;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
      ASSERT_EQ(::lchown(entry.path().c_str(), 65534, 65534), 0) << entry.path();
    }
    // The recursive iterator yields what is inside the directory but not the directory itself.
    ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
  };
  WriteFile(file, testing::TaskString({Task(1)}) + "\n");
  giveAway();
  ASSERT_EQ(SyncFile().status, 0);

  HostTask renamed = Task(1);
  renamed.title = "Task 1, renamed";
  renamed.mod_Time = "3/5/2030 10:00:00 AM";  // newer than the store's items
  const std::string text = testing::TaskString({renamed}) + "\n";
  WriteFile(file, text);
  // Repeated after the test's own write, so that nothing in the tree is left to root.
  giveAway();
  // Mode 0500 still lets the owner list and enter the folder but not create, rename or remove
  // files in it.
  ASSERT_EQ(::chmod((store / "tasks").c_str(), 0500), 0);

  struct Case {
    const char* onError;
    int prompts;
  };
  // With "stop" the first prompt ends the pass, so one is counted; with "continue" the pass goes
  // on and meets three. The second round can use the same list because the first must leave it
  // unchanged.
  for (const Case c : {Case{"stop", 1}, Case{"continue", 3}}) {
    SCOPED_TRACE(c.onError);
    const Outcome run =
        Ferrymark(SyncArgs({"--task-file", file.string(), "--on-error", c.onError}));
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(run.err.find("event: RanOnce"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("event: GotError"), std::string::npos) << run.err;
    std::size_t prompts = 0;
    for (auto at = run.err.find("Error occurred During Sync"); at != std::string::npos;
         at = run.err.find("Error occurred During Sync", at + 1)) {
      ++prompts;
    }
    EXPECT_EQ(prompts, static_cast<std::size_t>(c.prompts)) << run.err;
    EXPECT_NE(run.err.find((store / "tasks").string()), std::string::npos) << run.err;
    EXPECT_EQ(ReadFile(file), text);
  }

  // Only the permission changes here. The rename must therefore reach the store from the text the
  // failed passes left in the file.
  ASSERT_EQ(::chmod((store / "tasks").c_str(), 0700), 0);
  const Outcome later = SyncFile();
  ASSERT_EQ(later.status, 0) << later.err;
  EXPECT_NE(ReadFile(file).find("Task 1, renamed"), std::string::npos);
  bool written = false;
  for (const auto& item : ItemFiles()) {
    // A comma in an iCalendar text value is written with a backslash before it, hence the escaped
    // form of the title.
    written = written || ReadFile(item).find("SUMMARY:Task 1\\, renamed") != std::string::npos;
  }
  EXPECT_TRUE(written) << "the later pass puts the save in place";
}

TEST_F(TaskFile, AFileOfBrokenTasksIsReportedAndNothingIsSynced) {
  const std::string text = testing::TaskString({Task(1)}) + "|2|Cut short\n";
  WriteFile(file, text);
  const Outcome run = SyncFile();
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("20 fields, which is not a whole number of tasks"), std::string::npos)
      << run.err;
  EXPECT_EQ(ReadFile(file), text);
  EXPECT_FALSE(fs::exists(store / "tasks"));
}

TEST_F(TaskFile, TheFileIsReplacedWholeKeepingItsLinkAndPermissions) {
  // A folder of its own, so that the listing at the end finds nothing but the list and whatever
  // the pass left behind.
  const fs::path real = dir / "lists" / "mine.txt";
  fs::create_directories(real.parent_path());
  WriteFile(real, testing::TaskString({Task(1)}));
  ASSERT_EQ(::chmod(real.c_str(), 0640), 0);
  fs::create_symlink(real, file);

  const Outcome run = SyncFile();
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(fs::is_symlink(file));
  EXPECT_EQ(fs::status(real).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  // The old time being gone proves that the file was rewritten. Without this, the checks on link
  // and permissions would also hold for an untouched file.
  EXPECT_EQ(ReadFile(real).find("3/1/2008 10:15:00 AM"), std::string::npos)
      << "mod_Time is the store's now";
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(real.parent_path())) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"mine.txt"}) << "no temporary file is left";
}

TEST_F(TaskFile, ADryRunShowsTheListItWouldWriteAndLeavesTheFile) {
  const std::string text = testing::TaskString({Task(1)}) + "\n";
  WriteFile(file, text);
  const Outcome run = SyncFile({"--dry-run"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ReadFile(file), text);
  // Drops the line feed after the list. On empty output the subtraction wraps to npos, substr
  // gives an empty string and the size check below reports it.
  const auto shown = exchange::HostTasksOf(run.out.substr(0, run.out.size() - 1));
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0][exchange::field::title], "Task 1");
}

// A file the pass could not write back, or whose tasks a pass would mix up, is refused before
// the store is touched.
struct RefusedFile {
  // Also the suffix of the test's name, so it must be unique and hold only letters and digits.
  const char* name;
  std::function<void(const fs::path& file)> make;
  // 1 where the file could not be written back, 2 where its content or size rules it out as a task
  // list.
  int status;
  std::string says;
};

class RefusedTaskFile : public CommandLine, public ::testing::WithParamInterface<RefusedFile> {};

// GoogleTest finds this by the parameter's namespace and prints the case's name in its messages.
void PrintTo(const RefusedFile& c, std::ostream* out) {
  *out << c.name;
}

std::string TwoTasks(const std::string& first, const std::string& second) {
  HostTask a;
  HostTask b;
  a.t_ID = first;
  b.t_ID = second;
  b.title = "Another task";
  return testing::TaskString({a, b}) + "\n";
}

TEST_P(RefusedTaskFile, BeforeThePass) {
  const RefusedFile& c = GetParam();
  const fs::path file = dir / "tasks.txt";
  c.make(file);
  // Under 1 MiB the text is compared before and after; the 1 GiB case is never read into memory.
  // is_regular_file follows links, so the linked list is compared too.
  const bool small = fs::is_regular_file(file) && fs::file_size(file) < (1u << 20);
  const auto before = small ? ReadFile(file) : "";
  const Outcome run = Ferrymark(SyncArgs({"--task-file", file.string(), "--on-error", "stop"}));
  EXPECT_EQ(run.status, c.status) << run.err;
  EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("nothing was synced"), std::string::npos) << run.err;
  EXPECT_FALSE(fs::exists(store)) << "the store was touched";
  if (small) {
    EXPECT_EQ(ReadFile(file), before);
  }
}

// "12.0", "2.7" and "" are refused by themselves, as no whole numbers. "12" and "012" are each
// acceptable alone but are the same number, so the message names both tasks, counted from 1.
INSTANTIATE_TEST_SUITE_P(
    Cli, RefusedTaskFile,
    ::testing::Values(RefusedFile{"ReadOnly",
                                  [](const fs::path& file) {
                                    WriteFile(file, testing::TaskString({HostTask{}}));
                                    ::chmod(file.c_str(), 0444);
                                  },
                                  1, "it is read-only"},
                      RefusedFile{"NoRoomForATemporaryFileBesideIt",
                                  [](const fs::path& file) {
                                    // Its name is as long as a name may be: the temporary name is
                                    // longer.
                                    const fs::path longName =
                                        file.parent_path() / std::string(250, 'x');
                                    WriteFile(longName, testing::TaskString({HostTask{}}));
                                    // The link gives the long-named file the fixed path the test
                                    // passes. The temporary file belongs beside the link's target,
                                    // where its name has to fit.
                                    fs::create_symlink(longName, file);
                                  },
                                  1, "no temporary file beside it"},
                      RefusedFile{"IdsEqualAsNumbers",
                                  [](const fs::path& f) { WriteFile(f, TwoTasks("12", "12.0")); },
                                  2, "task 2 has the t_ID \"12.0\", which is no whole number"},
                      RefusedFile{"IdsWithLeadingZeros",
                                  [](const fs::path& f) { WriteFile(f, TwoTasks("12", "012")); }, 2,
                                  "tasks 1 and 2 have one t_ID (\"12\" and \"012\")"},
                      RefusedFile{"AnIdWithAFraction",
                                  [](const fs::path& f) { WriteFile(f, TwoTasks("2", "2.7")); }, 2,
                                  "task 2 has the t_ID \"2.7\""},
                      RefusedFile{"AnEmptyId",
                                  [](const fs::path& f) { WriteFile(f, TwoTasks("", "1")); }, 2,
                                  "task 1 has the t_ID \"\""},
                      RefusedFile{"LargerThanAnyTaskList",
                                  [](const fs::path& file) {
                                    // Sparse: refused by its size, before a byte of it is read.
                                    WriteFile(file, "");
                                    // 1 << 30 bytes are 1 GiB, four times the 256 MiB limit.
                                    fs::resize_file(file, std::uintmax_t{1} << 30);
                                  },
                                  2, "more than the 256 MiB a task list may have"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ferrymark::cli
