#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "control_harness.h"
#include "ferrymark/outlook/objects.h"
#include "ferrymark/stores/automation/store.h"
#include "host_tasks.h"
#include "reach.h"

// Whole passes through the control: over the double, in process or across processes, a pass
// must hand the host the same result as over the engine itself, and reach the client only by
// the calls the routines make.
namespace ferrymark::automation_testing {
namespace {

using testing::HostTask;
using testing::TaskString;

stores::automation::ServerKind KindOf(Reach reach) {
  return reach == Reach::LocalServer ? stores::automation::ServerKind::LocalServer
                                     : stores::automation::ServerKind::InProcess;
}

// A host whose control reaches the engine one way. Through the double, an application is held
// for the life of the host, so that the double keeps one store over several passes, as the
// running client does.
struct ReachedHost {
  explicit ReachedHost(Reach reach) {
    if (reach == Reach::Engine) return;
    now = std::make_unique<ScopedEnvironment>("FERRYMARK_DOUBLE_NOW",
                                              std::to_string(harness.clock.Now().Seconds()));
    harness.factory.Register(std::string(outlook::kApplicationClass), [this, reach] {
      return stores::automation::ConnectApplication(KindOf(reach), harness.locale);
    });
    kept = stores::automation::ConnectApplication(KindOf(reach), harness.locale);
  }

  // The client's task items as (subject, CVTaskID).
  std::vector<std::pair<std::string, std::int32_t>> LinkedTaskItems() {
    outlook::Application& app = kept ? *kept : *harness.store.Application();
    std::vector<std::pair<std::string, std::int32_t>> linked;
    auto items = app.GetNamespace("MAPI")->GetDefaultFolder(outlook::olFolderTasks)->Items();
    for (auto item = items->GetFirst(); item; item = items->GetNext()) {
      linked.emplace_back(item->Subject(),
                          item->UserProperties()->Item("CVTaskID")->Value().ToInt32());
    }
    return linked;
  }

  std::unique_ptr<ScopedEnvironment> now;
  testing::HostHarness harness;
  std::shared_ptr<outlook::Application> kept;
};

std::vector<HostTask> NewHostTasks(int count) {
  std::vector<HostTask> tasks;
  for (int index = 1; index <= count; ++index) {
    HostTask task;
    task.t_ID = std::to_string(index);
    task.title = "Task " + std::to_string(index);
    if (index % 3 == 2) {
      // A task item only; without a start either, which the client would make its due date.
      task.s_Date = "";
      task.d_Date = "";
    }
    if (index % 3 == 0) {
      task.r_ID = "2";
      task.pt_ID = "1";
      task.comm = "notes\r\nover two lines";
    }
    tasks.push_back(task);
  }
  return tasks;
}

// The results of a pass of new tasks, then of a pass in which the host changed the first.
std::vector<std::string> TwoPasses(ReachedHost& host) {
  std::vector<HostTask> tasks = NewHostTasks(4);
  std::vector<std::string> results{host.harness.Sync(TaskString(tasks))};
  tasks[0].title = "Task 1, renamed by the host";
  tasks[0].mod_Time = "3/2/2008 9:00:00 AM";
  results.push_back(host.harness.Sync(TaskString(tasks)));
  return results;
}

TEST(PassOverTheDouble, InProcessGivesTheHostWhatTheEngineGives) {
  ReachedHost engine(Reach::Engine);
  ReachedHost double_(Reach::InProcess);

  const auto expected = TwoPasses(engine);
  EXPECT_EQ(TwoPasses(double_), expected);
  EXPECT_EQ(double_.LinkedTaskItems(), engine.LinkedTaskItems());
  EXPECT_EQ(double_.harness.container.events, engine.harness.container.events);
  EXPECT_TRUE(double_.harness.boxes.shown.empty());
}

TEST(PassOverTheDouble, AFolderOrderRunningBackwardsChangesNothingForTheHost) {
  ReachedHost engine(Reach::Engine);
  ScopedEnvironment reversed("FERRYMARK_DOUBLE_ORDER", "reversed");
  ReachedHost double_(Reach::InProcess);

  EXPECT_EQ(TwoPasses(double_), TwoPasses(engine));
}

TEST(PassOverTheDouble, LearnsEachMemberIdOnceWhateverTheNumberOfTasks) {
  auto lookupsAndInvokes = [](int tasks) {
    ReachedHost host(Reach::InProcess);
    const DoubleCounts before = ReadDoubleCounts(*host.kept);
    host.harness.Sync(TaskString(NewHostTasks(tasks)));
    const DoubleCounts after = ReadDoubleCounts(*host.kept);
    return std::make_pair(after.nameLookups - before.nameLookups, after.invokes - before.invokes);
  };
  const auto few = lookupsAndInvokes(3);
  const auto many = lookupsAndInvokes(12);

  EXPECT_EQ(many.first, few.first);
  // Every member the routines reach, each once: far fewer than the calls.
  EXPECT_LT(few.first, 50u);
  EXPECT_GT(many.second, 3 * few.second);
}

// Where the folder defines CVTaskID, a pass finds linked items by the client's search instead
// of visiting them: the same result for the host, and no enumeration once the items exist.
TEST(PassOverTheDouble, FindsLinkedItemsByTheClientsSearchWhereTheFolderDefinesTheField) {
  auto secondPass = [](bool folderFields) {
    std::unique_ptr<ScopedEnvironment> older;
    if (!folderFields) {
      older = std::make_unique<ScopedEnvironment>("FERRYMARK_DOUBLE_FOLDER_FIELDS", "none");
    }
    ReachedHost host(Reach::InProcess);
    const std::string tasks = TaskString(NewHostTasks(9));
    host.harness.Sync(tasks);
    const DoubleCounts before = ReadDoubleCounts(*host.kept);
    const std::string result = host.harness.Sync(tasks);
    return std::make_pair(result,
                          ReadDoubleCounts(*host.kept).enumeratorSteps - before.enumeratorSteps);
  };
  const auto searched = secondPass(true);
  const auto visited = secondPass(false);

  EXPECT_EQ(searched.first, visited.first);
  EXPECT_EQ(searched.second, 0u);
  EXPECT_GT(visited.second, 9u);
}

// Listing the client, and a pass that may write nothing, work on a copy of its two folders.
TEST(PassOverTheDouble, ACopyOfTheClientListsItAndTakesAPreviewPassWithoutReachingIt) {
  ReachedHost engine(Reach::Engine);
  ReachedHost double_(Reach::InProcess);
  const std::string tasks = TaskString(NewHostTasks(4));
  engine.harness.Sync(tasks);
  double_.harness.Sync(tasks);

  stores::automation::AutomationStore listed({stores::automation::ServerKind::InProcess, false},
                                             double_.harness.clock, double_.harness.locale);
  listed.Open();
  ASSERT_EQ(listed.Items().TaskItems().size(), engine.harness.store.TaskItems().size());
  ASSERT_EQ(listed.Items().Appointments().size(), engine.harness.store.Appointments().size());
  EXPECT_EQ(listed.Items().TaskItems()[2]->UserProperties()->Item("CVTaskID")->Value(),
            Variant(std::int32_t{3}));
  EXPECT_EQ(listed.Items().TaskItems()[2]->DueDate(),
            engine.harness.store.TaskItems()[2]->DueDate());

  stores::automation::AutomationStore preview({stores::automation::ServerKind::InProcess, true},
                                              double_.harness.clock, double_.harness.locale);
  ObjectFactory factory;
  outlook::RegisterHelperClasses(factory);
  preview.RegisterApplication(factory);
  auto more = NewHostTasks(6);
  double_.harness.factory = std::move(factory);
  double_.harness.Sync(TaskString(more));

  EXPECT_EQ(preview.Writes().taskItemsCreated, 2);
  EXPECT_EQ(preview.Items().TaskItems().size(), 6u);
  // The client itself kept what it had.
  EXPECT_EQ(double_.LinkedTaskItems().size(), 4u);
}

TEST(PassOverTheDouble, AcrossProcessesGivesTheHostWhatTheEngineGives) {
  ReachedHost engine(Reach::Engine);
  ReachedHost server(Reach::LocalServer);

  const std::vector<HostTask> tasks = NewHostTasks(3);
  EXPECT_EQ(server.harness.Sync(TaskString(tasks)), engine.harness.Sync(TaskString(tasks)));
  EXPECT_EQ(server.LinkedTaskItems(), engine.LinkedTaskItems());
  EXPECT_EQ(server.harness.container.events, engine.harness.container.events);
}

}  // namespace
}  // namespace ferrymark::automation_testing
