#include <set>

#include "cli_fixture.h"

// Task strings that a host should not send, sent through the command-line host: each pass
// completes or ends on the error prompt, and nothing it was not asked to change changes.
namespace ferrymark::cli {
namespace {

using testing::HostTask;

constexpr const char* kPrompt = "Error occurred During Sync \nMessage: ";

class BadTaskStrings : public CommandLine {
 protected:
  // A fresh store in which tasks 101 and 102 stand by and task 7 is linked, without a due date.
  void PrepareStore() {
    fs::remove_all(store);
    const fs::path prepared = dir / "prepared";
    if (!fs::exists(prepared)) {
      ASSERT_EQ(Sync(testing::TaskString({Task(101), Task(102), Task(7, "")})).status, 0);
      fs::copy(store, prepared, fs::copy_options::recursive);
    } else {
      fs::copy(prepared, store, fs::copy_options::recursive);
    }
    bystanders_ = FilesOfTasks({"101", "102"});
    ASSERT_EQ(bystanders_.size(), 4u);
  }

  // The item files of the tasks with these identities, with their bytes.
  std::map<std::string, std::string> FilesOfTasks(const std::set<std::string>& ids) const {
    std::map<std::string, std::string> files;
    for (const fs::path& file : ItemFiles()) {
      const Calendar calendar = ReadCalendar(file);
      if (!calendar) continue;
      const auto id = UserProperty(ItemOf(calendar.get()), "CVTaskID");
      if (id && ids.count(*id)) files[file.string()] = ReadFile(file);
    }
    return files;
  }

  void ExpectBystandersUnchanged() {
    for (const auto& [file, text] : bystanders_) {
      EXPECT_TRUE(ReadFile(file) == text) << file << " changed";
    }
  }

  // The identities of the task items in the store, each as often as it occurs.
  std::multiset<std::string> TaskItemIds() const {
    std::multiset<std::string> ids;
    for (const fs::path& file : ItemFiles()) {
      if (file.parent_path().filename() != "tasks") continue;
      const Calendar calendar = ReadCalendar(file);
      if (calendar) ids.insert(UserProperty(ItemOf(calendar.get()), "CVTaskID").value_or("none"));
    }
    return ids;
  }

  std::map<std::string, std::string> bystanders_;
};

std::string Records(const std::vector<HostTask>& tasks) {
  std::string ids;
  for (const auto& task : tasks) ids += (ids.empty() ? "" : ",") + task.t_ID;
  return ids;
}

HostTask WithTitle(HostTask task, std::string title, std::string notes = "") {
  task.title = std::move(title);
  task.comm = std::move(notes);
  return task;
}

TEST_F(BadTaskStrings, EachCompletesOrEndsOnThePromptAndChangesNothingElse) {
  HostTask lateLinked = Task(7, "");
  lateLinked.mod_Time = "yesterday";
  HostTask word = Task(0), empty = Task(0);
  word.t_ID = "abc";
  empty.t_ID = "";
  HostTask big = Task(0), huge = Task(0), hex = Task(0), below = Task(0), fraction = Task(0);
  big.t_ID = "99999";
  huge.t_ID = "1e300";
  hex.t_ID = "&HFFFF";
  below.t_ID = "-40000";
  fraction.t_ID = "101.5";
  HostTask numbers = Task(30);
  numbers.p_ID = "1e309";
  numbers.PC = "-1e309";
  numbers.r_ID = "2.5";
  numbers.stat = "nan";
  numbers.ft_Date = "1e-320";
  numbers.sen = "&HFFFFFFFFFFFFFFFFFFFF";
  HostTask dates = Task(31);
  dates.s_Date = "1/1/1000";
  dates.d_Date = "12/31/9999 11:59:59 PM";
  dates.comp_Date = "12/31/9999";
  dates.v_Date = "1/1/1000 12:00:00 AM";
  dates.c_Date = "2/30/2008";
  // 29 pieces count as two tasks, the second with 11 fields.
  const std::string cutShort =
      testing::TaskString({Task(20)}) + "|21|Cut short|1|||0||3/1/2008|3/5/2008||";
  // 22 pieces count as one task.
  const std::string cutShorter = testing::TaskString({Task(22)}) + "|23|Cut short|1";
  const std::string crLfLines = Task(40).Text() + "|\r\n" + Task(41).Text() + "|\r\n";
  const std::string mega(1 << 20, 'M');
  const std::string invalidUtf8 = "bad \xFF\xFE utf \xC3 and a lone surrogate \xED\xA0\x80";
  const std::string withNul = std::string("before\0after", 12);
  using Texts = std::vector<std::pair<std::string, std::string>>;

  const struct {
    const char* name;
    std::string tasks;
    const char* prompt;  // the description the error prompt quotes; nullptr: no prompt
    // The identities of the records handed back, in order; "-": the pass had no tasks.
    const char* records;
    const char* taskItemsAdded;  // identities of the task items the pass adds, sorted
    Texts texts;                 // title and notes of the records handed back
  } cases[] = {
      {"no separator at all", "just some words", nullptr, "-", "", {}},
      {"fewer than 11 pieces", "1|Call|1|||0", "Division by zero", "-", "", {}},
      {"a last task cut short", cutShort, "Subscript out of range", "20", "20", {}},
      {"a last task cut short, counted away", cutShorter, nullptr, "22", "22", {}},
      {"a modification time that is no date on a linked task",
       testing::TaskString({lateLinked, Task(8)}),
       "Type mismatch",
       "8",
       "8",
       {}},
      // Both read as 0: the first makes task 0's items, the second finds them newer.
      {"identities that are no numbers",
       testing::TaskString({word, empty}),
       nullptr,
       "0,0",
       "0",
       {}},
      {"identities too large",
       testing::TaskString({big, huge, hex, below, Task(9)}),
       "Overflow",
       "9",
       "9",
       {}},
      // Matches no item, and makes one for task 101 beside the one there is.
      {"a fractional identity", testing::TaskString({fraction}), nullptr, "101", "101", {}},
      {"numbers beyond every range",
       testing::TaskString({numbers, Task(32)}),
       "Overflow",
       "32",
       "32",
       {}},
      {"dates at the ends of the range and beyond",
       testing::TaskString({dates}),
       nullptr,
       "31",
       "31",
       {}},
      {"a title of a megabyte", testing::TaskString({WithTitle(Task(50), mega, mega)}), nullptr,
       "50", "50", Texts{{mega, mega}}},
      {"text that is no UTF-8",
       testing::TaskString({WithTitle(Task(51), invalidUtf8, invalidUtf8)}), nullptr, "51", "51",
       Texts{{invalidUtf8, invalidUtf8}}},
      {"NUL bytes", testing::TaskString({WithTitle(Task(52), withNul, withNul)}), nullptr, "52",
       "52", Texts{{withNul, withNul}}},
      {"CR LF inside fields",
       testing::TaskString({WithTitle(Task(53), "line one\r\nline two", "a\r\nb\rc\n")}), nullptr,
       "53", "53", Texts{{"line one\r\nline two", "a\r\nb\rc\n"}}},
      {"a CR LF line end", testing::TaskString({Task(54)}) + "\r\n", nullptr, "54", "54",
       Texts{{"Task 54", ""}}},
      // The second task's identity reads "\r\n41", which is no number: it is task 0.
      {"a task a line, with CR LF line ends", crLfLines, nullptr, "40,0", "0,40", {}},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(PrepareStore());
    const auto idsBefore = TaskItemIds();

    for (const char* onError : {"stop", "continue"}) {
      SCOPED_TRACE(onError);
      const bool stop = std::string_view(onError) == "stop";
      // Without a prompt the answer plays no part.
      if (stop && !c.prompt) continue;
      if (!stop && c.prompt) {
        // The stopped pass may have saved tasks before the failure; start again without them.
        ASSERT_NO_FATAL_FAILURE(PrepareStore());
      }
      const Outcome run = Sync(c.tasks, {"--on-error", onError}, 60s);
      ASSERT_FALSE(run.timedOut) << "no end in sight";
      ASSERT_EQ(run.signal, 0) << "ended by signal " << run.signal << "\n" << run.err;
      if (c.prompt) {
        EXPECT_NE(run.err.find(kPrompt + std::string(c.prompt)), std::string::npos) << run.err;
      } else {
        EXPECT_EQ(run.err.find(kPrompt), std::string::npos) << run.err;
      }
      ExpectValidStore();
      ExpectBystandersUnchanged();
      if (stop && c.prompt) {
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_TRUE(run.out.empty());
        continue;
      }
      // A pass that went on past a prompt completed with a failure: its own exit status.
      ASSERT_EQ(run.status, c.prompt ? 4 : 0) << run.err;
      ASSERT_FALSE(run.out.empty());
      const std::string result = run.out.substr(0, run.out.size() - 1);
      if (std::string_view(c.records) == "-") {
        EXPECT_EQ(result, c.tasks) << "a pass without tasks leaves the text as it was";
        EXPECT_EQ(TaskItemIds(), idsBefore);
        continue;
      }
      if (result.empty()) {
        EXPECT_EQ(c.records, std::string());
      } else {
        EXPECT_EQ(std::count(result.begin(), result.end(), '|') % 18, 17) << "whole records";
      }
      const auto records = testing::TasksOf(result);
      EXPECT_EQ(Records(records), c.records);
      for (std::size_t i = 0; i < c.texts.size() && i < records.size(); ++i) {
        EXPECT_TRUE(records[i].title == c.texts[i].first) << "the title came back changed";
        EXPECT_TRUE(records[i].comm == c.texts[i].second) << "the notes came back changed";
      }
      auto added = TaskItemIds();
      for (const auto& id : idsBefore) added.erase(added.find(id));
      std::string addedIds;
      for (const auto& id : added) addedIds += (addedIds.empty() ? "" : ",") + id;
      EXPECT_EQ(addedIds, c.taskItemsAdded);
    }
  }
}

// A long task string: 99,999 copies of a linked task that needs nothing, then a new task.
TEST_F(BadTaskStrings, AHundredThousandTasks) {
  HostTask linked = Task(1, "");
  const Outcome first = Sync(testing::TaskString({linked}));
  ASSERT_EQ(first.status, 0) << first.err;
  HostTask same = testing::TasksOf(first.out.substr(0, first.out.size() - 1)).at(0);
  std::string tasks;
  tasks.reserve(100000 * (same.Text().size() + 1));
  for (int i = 0; i < 99999; ++i) tasks += same.Text() + "|";
  tasks += Task(2).Text();
  const auto before = Snapshot(store);

  const Outcome run = Sync(tasks, {"--on-error", "stop"}, 300s);
  ASSERT_FALSE(run.timedOut);
  ASSERT_EQ(run.signal, 0) << run.err;
  ASSERT_EQ(run.status, 0) << run.err;
  const auto records = testing::TasksOf(run.out.substr(0, run.out.size() - 1));
  EXPECT_EQ(Records(records), "2");
  ExpectValidStore();
  for (const auto& [file, text] : before) {
    // The store's status file (its sync status and the cache of what its files read as) is
    // written again by a pass that writes.
    if (fs::path(file).filename() == ".ferrymark.sync") continue;
    EXPECT_EQ(ReadFile(file), text) << file << " changed";
  }
}

}  // namespace
}  // namespace ferrymark::cli
