#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "control_harness.h"
#include "ferrymark/exchange/host_tasks.h"
#include "ferrymark/outlook/linked_properties.h"
#include "ferrymark/outlook/objects.h"
#include "ferrymark/stores/automation/store.h"
#include "host_tasks.h"
#include "reach.h"

// Whole passes through the double where it behaves as the client does and our engine does not:
// busy, reading date texts in its user's locale, its task rules, its enumerators, its guard. Each
// asserts what the host and the client's folders hold afterwards.
namespace ferrymark::automation_testing {
namespace {

using ::testing::HasSubstr;
using namespace std::chrono_literals;
namespace field = exchange::field;

stores::automation::ServerKind KindOf(Reach reach) {
  return reach == Reach::LocalServer ? stores::automation::ServerKind::LocalServer
                                     : stores::automation::ServerKind::InProcess;
}

// A host that keeps its task list as a host does, applying each result, over the double reached
// one way; an application is held throughout so that the double keeps one store.
struct ClientHost {
  explicit ClientHost(Reach reach, std::chrono::milliseconds busyPatience = 60s)
      : now("FERRYMARK_DOUBLE_NOW", std::to_string(harness.clock.Now().Seconds())) {
    const stores::automation::ClientOptions client(KindOf(reach), busyPatience);
    harness.factory.Register(std::string(outlook::kApplicationClass), [this, client] {
      return stores::automation::ConnectApplication(client, harness.locale, writes);
    });
    kept = stores::automation::ConnectApplication(KindOf(reach), harness.locale);
  }

  exchange::HostTask& Add(const ferrymark::testing::HostTask& task) {
    tasks.push_back(exchange::HostTasksOf(task.Text()).front());
    return tasks.back();
  }
  std::string Pass() {
    const std::string result = harness.Sync(exchange::TaskStringOf(tasks));
    exchange::ApplyResultString(tasks, result);
    return result;
  }
  std::vector<std::shared_ptr<outlook::OutlookItem>> Folder(int folderType) {
    std::vector<std::shared_ptr<outlook::OutlookItem>> items;
    auto collection = kept->GetNamespace("MAPI")->GetDefaultFolder(folderType)->Items();
    for (auto item = collection->GetFirst(); item; item = collection->GetNext()) {
      items.push_back(item);
    }
    return items;
  }
  std::vector<std::shared_ptr<outlook::TaskItem>> TaskItems() {
    std::vector<std::shared_ptr<outlook::TaskItem>> items;
    for (const auto& item : Folder(outlook::olFolderTasks)) {
      items.push_back(std::dynamic_pointer_cast<outlook::TaskItem>(item));
    }
    return items;
  }
  std::string Shown() const {
    std::string all;
    for (const std::string& text : harness.boxes.shown) all += text + "\n";
    return all;
  }

  ScopedEnvironment now;
  ferrymark::testing::HostHarness harness;
  std::vector<exchange::HostTask> tasks;
  std::shared_ptr<stores::WriteCounts> writes = std::make_shared<stores::WriteCounts>();
  std::shared_ptr<outlook::Application> kept;
};

std::int32_t LinkOf(outlook::OutlookItem& item) {
  return item.UserProperties()->Item(outlook::prop::CVTaskID)->Value().ToInt32();
}

ferrymark::testing::HostTask Task(int id, const std::string& title) {
  ferrymark::testing::HostTask task;
  task.t_ID = std::to_string(id);
  task.title = title;
  return task;
}

TEST(ClientBehaviour, ABusyClientIsWaitedOutAcrossProcesses) {
  ClientHost host(Reach::LocalServer);
  host.Add(Task(1, "first"));
  host.Add(Task(2, "second"));
  TellDoubleBusy(*host.kept, 0, 2000);

  const auto started = std::chrono::steady_clock::now();
  host.Pass();

  EXPECT_GE(std::chrono::steady_clock::now() - started, 1900ms);
  EXPECT_EQ(host.Shown(), "");
  ASSERT_EQ(host.TaskItems().size(), 2u);
  EXPECT_EQ(host.TaskItems()[1]->Subject(), "second");
  EXPECT_EQ(host.tasks[1][field::title], "second");
}

// Busy from the start, the client fails the control's load step; the store keeps the cause for
// the front end to print.
TEST(ClientBehaviour, AClientThatStaysBusyFailsNamingTheCallAndTheWait) {
  ClientHost host(Reach::InProcess);
  stores::automation::AutomationStore store({stores::automation::ServerKind::InProcess, false, 1s},
                                            host.harness.clock, host.harness.locale);
  store.RegisterApplication(host.harness.factory);
  host.Add(Task(1, "never written"));
  TellDoubleBusy(*host.kept, 0, -1);

  host.Pass();
  TellDoubleBusy(*host.kept, 0, 0);

  ASSERT_FALSE(host.harness.container.events.empty());
  EXPECT_THAT(host.harness.container.events.front(), HasSubstr("GotError"));
  EXPECT_THAT(
      store.OpenFailure(),
      HasSubstr("Application.GetNamespace: Outlook stayed busy for 1 second and refused the call"));
  EXPECT_TRUE(host.TaskItems().empty());
}

// The double reads date texts as a German client would: a text that reached it would come out
// with day and month swapped.
TEST(ClientBehaviour, DatesCrossAsDatesWhateverTheClientsLocale) {
  ScopedEnvironment german("FERRYMARK_DOUBLE_LOCALE", "de_DE");
  ClientHost host(Reach::LocalServer);
  auto& task = host.Add(Task(1, "dated"));
  task[field::s_Date] = "3/1/2026";
  task[field::d_Date] = "3/10/2026";
  task[field::v_Date] = "3/5/2026";

  host.Pass();

  EXPECT_EQ(host.tasks[0][field::s_Date], "3/1/2026");
  EXPECT_EQ(host.tasks[0][field::d_Date], "3/10/2026");
  EXPECT_EQ(host.tasks[0][field::v_Date], "3/5/2026");
  const auto item = host.TaskItems().at(0);
  EXPECT_EQ(item->StartDate(), DateTime::At(2026, 3, 1));
  EXPECT_EQ(item->DueDate(), DateTime::At(2026, 3, 10));
  EXPECT_EQ(item->UserProperties()->Item(outlook::prop::CVViewedDate)->Value(),
            Variant(DateTime::At(2026, 3, 5)));
}

// Completing a recurring task leaves a completed copy with the same CVTaskID; the task itself
// moves on. The first in folder order stays the linked one, and the host sees one task.
TEST(ClientBehaviour, ACompletedRecurringTaskGivesTheHostItsNextOccurrenceOnce) {
  ClientHost host(Reach::InProcess);
  auto& task = host.Add(Task(1, "weekly report"));
  task[field::s_Date] = "3/10/2008";
  task[field::d_Date] = "3/15/2008";
  task[field::r_ID] = "2";
  task[field::stat] = "2";
  task[field::PC] = "100";

  const std::string first = host.Pass();
  host.Pass();

  const auto items = host.TaskItems();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_TRUE(items[0]->IsRecurring());
  EXPECT_EQ(items[0]->Status(), 0);
  EXPECT_EQ(items[0]->DueDate(), DateTime::At(2008, 3, 22));
  EXPECT_FALSE(items[1]->IsRecurring());
  EXPECT_EQ(items[1]->Status(), 2);
  EXPECT_EQ(LinkOf(*items[1]), 1);
  EXPECT_EQ(exchange::HostTasksOf(first).size(), 1u);
  ASSERT_EQ(host.tasks.size(), 1u);
  EXPECT_EQ(host.tasks[0][field::stat], "0");
  EXPECT_EQ(host.tasks[0][field::PC], "0");
  EXPECT_EQ(host.tasks[0][field::s_Date], "3/17/2008");
  EXPECT_EQ(host.tasks[0][field::d_Date], "3/22/2008");
}

// The client makes a task with a start and no due date due on its start; the host learns that
// date, and the appointment the next pass makes is on it.
TEST(ClientBehaviour, AStartWithoutDueDateComesBackAsTheDueDateTheClientGaveIt) {
  ClientHost host(Reach::InProcess);
  auto& task = host.Add(Task(1, "started"));
  task[field::d_Date] = "";

  host.Pass();
  EXPECT_EQ(host.tasks[0][field::d_Date], "3/1/2008");
  host.Pass();

  EXPECT_EQ(host.tasks[0][field::d_Date], "3/1/2008");
  for (const auto& item : host.Folder(outlook::olFolderCalendar)) {
    EXPECT_EQ(std::dynamic_pointer_cast<outlook::AppointmentItem>(item)->Start(),
              DateTime::At(2008, 3, 1));
  }
}

// The second host task with the same identity finds the item the first made during the same
// pass: every scan takes a new enumerator, which meets the items saved before it.
TEST(ClientBehaviour, AScanMeetsTheItemsSavedEarlierInThePass) {
  ClientHost host(Reach::InProcess);
  host.Add(Task(7, "made first"));
  host.Add(Task(7, "the same task again"));

  host.Pass();

  const auto items = host.TaskItems();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(LinkOf(*items[0]), 7);
}

TEST(ClientBehaviour, AGuardedReadTheUserRefusedReachesThePromptSayingWhatAllowsIt) {
  ClientHost host(Reach::InProcess);
  host.Add(Task(1, "with notes"));
  TellDoubleToDenyGuarded(*host.kept, true);
  host.harness.boxes.answers.push_back(false);

  host.Pass();
  TellDoubleToDenyGuarded(*host.kept, false);

  EXPECT_THAT(host.Shown(), HasSubstr("refused to let Ferrymark read the notes (Body)"));
  EXPECT_THAT(host.Shown(), HasSubstr("Programmatic Access"));
  EXPECT_THAT(host.Shown(), HasSubstr("access to it was denied"));
}

// An item the pass did not change is not saved again, so the user's client and its server are
// not churned: from the third pass over unchanged data, no Save reaches the client.
TEST(ClientBehaviour, PassesOverUnchangedDataStopSavingByTheThird) {
  ClientHost host(Reach::InProcess);
  host.Add(Task(1, "dated"));
  auto& undated = host.Add(Task(2, "undated"));
  undated[field::s_Date] = "";
  undated[field::d_Date] = "";
  host.Add(Task(3, "recurring"))[field::r_ID] = "2";

  host.Pass();
  host.Pass();
  const DoubleCounts before = ReadDoubleCounts(*host.kept);
  const stores::WriteCounts writesBefore = *host.writes;
  host.Pass();
  host.Pass();

  EXPECT_EQ(ReadDoubleCounts(*host.kept).saves, before.saves);
  EXPECT_EQ(host.writes->taskItemsUpdated, writesBefore.taskItemsUpdated);
  EXPECT_EQ(host.writes->appointmentsUpdated, writesBefore.appointmentsUpdated);
  EXPECT_GT(host.writes->taskItemsUnchanged + host.writes->appointmentsUnchanged,
            writesBefore.taskItemsUnchanged + writesBefore.appointmentsUnchanged);
}

}  // namespace
}  // namespace ferrymark::automation_testing
