#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <iostream>
#include <random>
#include <set>
#include <thread>

#include "cli_fixture.h"

// Passes killed at random moments: every item file stays whole, each item is as it was before
// the pass or as the pass writes it, and the next pass puts everything right.
namespace ferrymark::cli {
namespace {

using testing::HostTask;

#if defined(__SANITIZE_ADDRESS__)
// Under the sanitizers a pass runs over ten times slower: fewer tasks and kills keep the run
// within CI's time. The normal build runs the full count.
constexpr int kTasks = 400;
constexpr int kNewTasks = 10;
constexpr int kKills = 10;
#else
constexpr int kTasks = 2000;
constexpr int kNewTasks = 50;
constexpr int kKills = 30;
#endif

// An item as its file says it, less what depends on the moment it was written.
struct Item {
  fs::path file;
  std::string text;
};

// Items by kind and identity: "VTODO 12".
using Items = std::map<std::string, Item>;

std::string Without(icalcomponent* item, const std::set<std::string>& names) {
  std::vector<icalproperty*> dropped;
  for (icalproperty* p = icalcomponent_get_first_property(item, ICAL_ANY_PROPERTY); p != nullptr;
       p = icalcomponent_get_next_property(item, ICAL_ANY_PROPERTY)) {
    if (names.count(icalproperty_get_property_name(p))) dropped.push_back(p);
  }
  for (icalproperty* p : dropped) {
    icalcomponent_remove_property(item, p);
    icalproperty_free(p);
  }
  return icalcomponent_as_ical_string(item);
}

class KilledPasses : public CommandLine {
 protected:
  // A killed process leaves what it wrote to the kernel, so a file system in memory shows the
  // states a disk would, without the seconds of flushing that would multiply by every kill.
  void SetUp() override {
    CommandLine::SetUp();
    const fs::path memory = "/dev/shm";
    std::error_code error;
    const auto space = fs::space(memory, error);
    if (error || !fs::is_directory(memory) || space.available < (256u << 20) ||
        ::access(memory.c_str(), W_OK) != 0) {
      return;
    }
    fs::remove_all(dir);
    dir = memory / dir.filename();
    fs::remove_all(dir);
    fs::create_directories(dir);
    store = dir / "store";
  }

  // Reads every item file of the store; failures are added to the test.
  Items ReadItems(const std::set<std::string>& newIds) {
    Items items;
    for (const fs::path& file : ItemFiles()) {
      std::string why;
      const Calendar calendar = ReadCalendar(file, &why);
      if (!calendar) {
        ADD_FAILURE() << file << " does not parse: " << why;
        continue;
      }
      icalcomponent* item = ItemOf(calendar.get());
      const std::string id = UserProperty(item, "CVTaskID").value_or("none");
      const std::string key = icalcomponent_kind_to_string(icalcomponent_isa(item)) + (" " + id);
      std::set<std::string> volatileNames{"LAST-MODIFIED", "X-FERRYMARK-LAST-MODIFIED", "DTSTAMP"};
      if (newIds.count(id)) {
        // A new item's name, creation time and place come from the moment it was made.
        volatileNames.insert({"UID", "CREATED", "X-FERRYMARK-CREATED", "X-FERRYMARK-ORDER"});
      }
      const auto [at, added] = items.emplace(key, Item{file, Without(item, volatileNames)});
      if (!added) ADD_FAILURE() << key << " twice: " << at->second.file << " and " << file;
    }
    return items;
  }

  // Names in the collection folders that are neither items nor temporary files of a write.
  std::vector<std::string> Strays() const {
    std::vector<std::string> strays;
    for (const char* collection : {"tasks", "calendar"}) {
      for (const auto& entry : fs::directory_iterator(store / collection)) {
        const std::string name = entry.path().filename().string();
        const bool temporary = name.starts_with('.') && name.find(".ics.tmp-") != std::string::npos;
        const bool item = !name.starts_with('.') && entry.path().extension() == ".ics";
        if (!temporary && !item) strays.push_back(name);
      }
    }
    return strays;
  }

  std::size_t Temporaries() const {
    std::size_t count = 0;
    for (const char* collection : {"tasks", "calendar"}) {
      for (const auto& entry : fs::directory_iterator(store / collection)) {
        if (entry.path().filename().string().find(".ics.tmp-") != std::string::npos) ++count;
      }
    }
    return count;
  }

  void CompletePass(const fs::path& tasks) {
    auto pass = StartPass(tasks);
    const auto status = pass->WaitFor(600s);
    ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
        << ReadFile(dir / "pass-err");
  }

  // The pass that ran last left no temporary file, handed back a record for every task, and
  // host and store say the same of each; every item is as the pass writes it.
  void ExpectAgreement(const std::vector<HostTask>& tasks, const Items& written,
                       const std::set<std::string>& newIds) {
    EXPECT_NE(ReadFile(dir / "pass-err").find("0 tasks failed"), std::string::npos);
    EXPECT_EQ(Temporaries(), 0u);
    std::string result = ReadFile(dir / "pass-out");
    ASSERT_FALSE(result.empty());
    result.pop_back();
    const auto records = testing::TasksOf(result);
    ASSERT_EQ(records.size(), tasks.size());
    std::map<std::string, std::string> summaries;  // "VTODO 12" -> SUMMARY
    for (const fs::path& file : ItemFiles()) {
      const Calendar calendar = ReadCalendar(file);
      ASSERT_TRUE(calendar) << file;
      icalcomponent* item = ItemOf(calendar.get());
      summaries[icalcomponent_kind_to_string(icalcomponent_isa(item)) +
                (" " + UserProperty(item, "CVTaskID").value_or("none"))] =
          icalcomponent_get_summary(item);
    }
    int disagreements = 0;
    for (std::size_t i = 0; i < records.size(); ++i) {
      const std::string& id = records[i].t_ID;
      const bool due = records[i].d_Date != "1/1/4501";
      const bool agree = id == tasks[i].t_ID && records[i].title == tasks[i].title &&
                         records[i].comm == tasks[i].comm &&
                         summaries["VTODO " + id] == tasks[i].title &&
                         summaries.count("VEVENT " + id) == (due ? 1u : 0u) &&
                         (!due || summaries["VEVENT " + id] == tasks[i].title);
      if (!agree && ++disagreements <= 5) ADD_FAILURE() << "host and store differ on task " << id;
    }
    EXPECT_EQ(disagreements, 0);
    const Items items = ReadItems(newIds);
    EXPECT_EQ(items.size(), written.size());
    int notWritten = 0;
    for (const auto& [key, item] : items) {
      if (written.count(key) == 0 || written.at(key).text != item.text) ++notWritten;
    }
    EXPECT_EQ(notWritten, 0) << "items that are not as the pass writes them";
  }

  std::unique_ptr<Process> StartPass(const fs::path& tasks) {
    std::vector<std::string> command{FERRYMARK_CLI};
    for (const auto& arg : SyncArgs({"--tasks", tasks.string(), "--on-error", "stop"})) {
      command.push_back(arg);
    }
    return std::make_unique<Process>(command, Streams{{}, dir / "pass-out", dir / "pass-err", -1});
  }
};

TEST_F(KilledPasses, EveryItemIsItsOldOrItsNewVersionAndTheNextPassCompletes) {
  std::vector<HostTask> tasks;
  for (int id = 1; id <= kTasks; ++id) {
    HostTask task = Task(id, id % 2 == 0 ? "3/" + std::to_string(id % 28 + 1) + "/2008" : "");
    task.comm = "Notes of task " + std::to_string(id);
    task.p_ID = std::to_string(id % 3);
    task.r_ID = id % 7 == 0 ? "2" : "";
    tasks.push_back(task);
  }
  WriteFile(dir / "first-tasks", testing::TaskString(tasks));
  ASSERT_NO_FATAL_FAILURE(CompletePass(dir / "first-tasks"));
  std::string result = ReadFile(dir / "pass-out");
  ASSERT_FALSE(result.empty());
  result.pop_back();

  // The host changes every task and adds some.
  std::vector<HostTask> changed = testing::TasksOf(result);
  ASSERT_EQ(changed.size(), static_cast<std::size_t>(kTasks));
  for (auto& task : changed) {
    task.title += " (changed)";
    task.comm = "Changed notes of task " + task.t_ID;
    task.mod_Time = "12/31/2030 10:00:00 AM";
  }
  std::set<std::string> newIds;
  for (int id = 10001; id <= 10000 + kNewTasks; ++id) {
    changed.push_back(Task(id));
    newIds.insert(std::to_string(id));
  }
  const fs::path changedTasks = dir / "changed-tasks";
  WriteFile(changedTasks, testing::TaskString(changed));

  const Items oldItems = ReadItems(newIds);
  ASSERT_EQ(oldItems.size(), static_cast<std::size_t>(kTasks * 3 / 2));

  // What the pass writes, from an uninterrupted run; its length sets the kill times.
  const fs::path before = dir / "before";
  fs::copy(store, before, fs::copy_options::recursive);
  const auto started = std::chrono::steady_clock::now();
  ASSERT_NO_FATAL_FAILURE(CompletePass(changedTasks));
  const double passSeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const Items newItems = ReadItems(newIds);
  ASSERT_EQ(newItems.size(), oldItems.size() + kNewTasks * 2);

  int killedWhileRunning = 0;
  std::size_t temporariesSeen = 0;
  for (int seed = 1; seed <= kKills; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    fs::remove_all(store);
    fs::copy(before, store, fs::copy_options::recursive);
    std::mt19937 random(static_cast<std::mt19937::result_type>(seed));
    // A pass's writes reach their files together at its end: every other kill aims there.
    const double earliest = seed % 2 == 0 ? 0.8 * passSeconds : 0.0;
    const double delay = std::uniform_real_distribution<double>(earliest, passSeconds)(random);
    {
      auto pass = StartPass(changedTasks);
      std::this_thread::sleep_for(std::chrono::duration<double>(delay));
      if (pass->Running()) ++killedWhileRunning;
      pass->Kill();
    }
    temporariesSeen += Temporaries();
    EXPECT_EQ(Strays(), std::vector<std::string>{});

    const Items items = ReadItems(newIds);
    int asOld = 0, asNew = 0;
    for (const auto& [key, item] : items) {
      const auto old = oldItems.find(key);
      const auto written = newItems.find(key);
      ASSERT_NE(written, newItems.end()) << key << " is no item of the store's";
      if (old != oldItems.end()) {
        EXPECT_EQ(item.file, old->second.file) << key << " moved";
      }
      if (old != oldItems.end() && item.text == old->second.text) {
        ++asOld;
      } else if (item.text == written->second.text) {
        ++asNew;
      } else {
        ADD_FAILURE() << key << " is neither its old nor its new version:\n" << item.text;
      }
    }
    for (const auto& [key, item] : oldItems) {
      EXPECT_EQ(items.count(key), 1u) << key << " was lost";
    }
    std::cout << "kill " << seed << " after " << delay << " s: " << asOld << " items old, " << asNew
              << " new, " << Temporaries() << " temporary files\n";
    if (HasFailure()) return;

    // Now and then the next pass runs to its end.
    if (seed % 10 == 0) {
      ASSERT_NO_FATAL_FAILURE(CompletePass(changedTasks));
      ExpectAgreement(changed, newItems, newIds);
      if (HasFailure()) return;
    }
  }
  std::cout << kKills << " kills, " << killedWhileRunning
            << " while the pass ran (one pass: " << passSeconds << " s); " << temporariesSeen
            << " temporary files left by them\n";
}

}  // namespace
}  // namespace ferrymark::cli
