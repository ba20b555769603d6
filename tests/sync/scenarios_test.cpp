#include <gtest/gtest.h>

#include <map>

#include "control_harness.h"
#include "ferrymark/outlook/linked_properties.h"
#include "stores/memory/engine.h"
#include "host_tasks.h"

// Several passes in a row, with a host that applies each result string to its own task list (by
// t_ID) and feeds the list back as the next task string. After every pass the host's tasks and
// the store must agree on every field both carry.
namespace ferrymark::sync {
namespace {

using outlook::IsNoneDate;
using testing::HostHarness;
using testing::HostTask;

class Host {
 public:
  explicit Host(std::vector<HostTask> tasks) : tasks_(std::move(tasks)) {}

  std::string Text() const { return testing::TaskString(tasks_); }

  void Apply(const std::string& result) {
    for (const HostTask& record : testing::TasksOf(result)) {
      for (HostTask& task : tasks_) {
        if (task.t_ID == record.t_ID) task = record;
      }
    }
  }

  HostTask& Task(std::size_t index) { return tasks_.at(index); }
  const std::vector<HostTask>& Tasks() const { return tasks_; }

 private:
  std::vector<HostTask> tasks_;
};

class Scenario : public ::testing::Test {
 protected:
  // One pass a minute after the last, applied by the host.
  std::string Pass() {
    harness.clock.Advance(60);
    const std::string result = harness.Sync(host.Text());
    EXPECT_EQ(harness.boxes.shown, std::vector<std::string>{}) << "no prompt expected";
    host.Apply(result);
    return result;
  }

  // A user's edit in the groupware client, a little after the last pass.
  void EditInStore(const std::shared_ptr<outlook::OutlookItem>& item,
                   const std::function<void()>& edit) {
    harness.clock.Advance(10);
    edit();
    item->Save();
  }

  // The host's own edit, stamped with the host's clock.
  void EditOnHost(std::size_t index, const std::function<void(HostTask&)>& edit) {
    harness.clock.Advance(10);
    edit(host.Task(index));
    host.Task(index).mod_Time = harness.locale.Render(harness.clock.Now());
  }

  std::string Text(DateTime value) const { return harness.locale.Render(value); }

  std::shared_ptr<outlook::TaskItem> TaskItemOf(const HostTask& task) {
    for (const auto& item : harness.store.TaskItems()) {
      if (auto id = item->UserProperties()->Find("CVTaskID");
          id && std::to_string(id->Value().ToInt32()) == task.t_ID) {
        return item;
      }
    }
    return nullptr;
  }

  std::shared_ptr<outlook::AppointmentItem> AppointmentOf(const HostTask& task) {
    for (const auto& item : harness.store.Appointments()) {
      if (auto id = item->UserProperties()->Find("CVTaskID");
          id && std::to_string(id->Value().ToInt32()) == task.t_ID) {
        return item;
      }
    }
    return nullptr;
  }

  std::string PropertyText(outlook::OutlookItem& item, std::string_view name) {
    return outlook::RecordText(item.UserProperties()->Item(name)->Value(), harness.locale);
  }

  std::string IdentityText(outlook::OutlookItem& item, std::string_view name) {
    const int value = item.UserProperties()->Item(name)->Value().ToInt32();
    return value == -1 ? "" : std::to_string(value);
  }

  // Every field the host and the task item both carry, and the appointment where there is one.
  void ExpectAgreement() {
    for (const HostTask& task : host.Tasks()) {
      SCOPED_TRACE("task " + task.t_ID);
      auto item = TaskItemOf(task);
      ASSERT_NE(item, nullptr);
      EXPECT_EQ(task.title, item->Subject());
      EXPECT_EQ(task.p_ID, std::to_string(item->Importance()));
      EXPECT_EQ(task.pt_ID, IdentityText(*item, "CVTaskParentID"));
      EXPECT_EQ(task.f_ID, IdentityText(*item, "CVTaskFolderID"));
      EXPECT_EQ(task.PC, std::to_string(item->PercentComplete()));
      EXPECT_EQ(task.comm, item->Body());
      EXPECT_EQ(task.s_Date, Text(item->StartDate()));
      EXPECT_EQ(task.d_Date, Text(item->DueDate()));
      EXPECT_EQ(task.comp_Date, Text(item->DateCompleted()));
      EXPECT_EQ(task.v_Date, PropertyText(*item, "CVViewedDate"));
      EXPECT_EQ(task.a_Date, PropertyText(*item, "CVAssignedDate"));
      EXPECT_EQ(task.c_Date, PropertyText(*item, "CVCreatedDate"));
      EXPECT_EQ(task.ft_Date == "1",
                item->UserProperties()->Item("CVFirmTargetDate")->Value().ToBool());
      EXPECT_EQ(task.stat, std::to_string(item->Status()));
      EXPECT_EQ(task.sen == "1", item->Sensitivity() != 0);
      EXPECT_EQ(task.r_ID.empty(), !item->IsRecurring());
      if (IsNoneDate(item->DueDate())) continue;

      auto appointment = AppointmentOf(task);
      ASSERT_NE(appointment, nullptr);
      EXPECT_EQ(task.title, appointment->Subject());
      EXPECT_EQ(task.comm, appointment->Body());
      EXPECT_EQ(item->DueDate(), appointment->Start());
      EXPECT_TRUE(appointment->AllDayEvent());
      EXPECT_EQ(task.s_Date, PropertyText(*appointment, "CVStartDate"));
      EXPECT_EQ(task.comp_Date, PropertyText(*appointment, "CVDateCompleted"));
      EXPECT_EQ(task.stat, PropertyText(*appointment, "CVTaskStatus"));
      EXPECT_EQ(task.PC, PropertyText(*appointment, "CVPercentComplete"));
      EXPECT_EQ(task.r_ID.empty(), !appointment->IsRecurring());
    }
  }

  static std::vector<HostTask> TwoTasks() {
    HostTask withDue;
    withDue.t_ID = "1";
    withDue.title = "Prepare report";
    withDue.comm = "figures from finance";
    withDue.r_ID = "2";
    HostTask withoutDue;
    withoutDue.t_ID = "2";
    withoutDue.title = "Read a book";
    withoutDue.d_Date = "";
    withoutDue.pt_ID = "1";
    return {withDue, withoutDue};
  }

  HostHarness harness;
  Host host{TwoTasks()};
};

TEST_F(Scenario, ANewTaskSyncedTwiceWithoutChanges) {
  Pass();
  ExpectAgreement();
  const auto itemsAfterFirst = harness.store.TaskItems();
  const std::string second = Pass();
  ExpectAgreement();
  EXPECT_EQ(harness.store.TaskItems(), itemsAfterFirst) << "no duplicates";
  EXPECT_EQ(harness.store.Appointments().size(), 1u);
  // The task without a due date is left alone; the one with a due date is written again.
  const auto records = testing::TasksOf(second);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].t_ID, "1");
}

// Passes over unchanged data save nothing: the engine writes no item and the host's list stays
// as it was, whatever the edit that came before.
TEST_F(Scenario, PassesOverUnchangedDataSettle) {
  HostTask withoutStart;
  withoutStart.t_ID = "3";
  withoutStart.title = "Renew the lease";
  withoutStart.s_Date = "";
  withoutStart.d_Date = "3/30/2008";
  host = Host({TwoTasks()[0], TwoTasks()[1], withoutStart});
  const auto& engine = harness.store.GetEngine();
  const auto expectQuietPasses = [&](const std::string& when) {
    SCOPED_TRACE(when);
    const auto written = engine.SavesWritten();
    const std::string list = host.Text();
    Pass();
    Pass();
    EXPECT_EQ(engine.SavesWritten(), written);
    EXPECT_EQ(host.Text(), list);
    ExpectAgreement();
  };

  Pass();
  Pass();
  expectQuietPasses("unchanged from the start");
  EXPECT_EQ(host.Task(2).d_Date, "3/30/2008") << "a task without a start keeps its due date";

  // An edit is carried in one pass; the next may hand the host the other item's time.
  EditOnHost(0, [](HostTask& t) { t.title = "Prepare the annual report"; });
  Pass();
  Pass();
  expectQuietPasses("after the host's edit");

  auto appointment = AppointmentOf(host.Task(2));
  EditInStore(appointment, [&] { appointment->SetSubject("Renew the lease, in the calendar"); });
  Pass();
  EXPECT_EQ(host.Task(2).title, "Renew the lease, in the calendar");
  Pass();
  expectQuietPasses("after the appointment's edit");
}

TEST_F(Scenario, TheHostEditsATask) {
  Pass();
  EditOnHost(0, [](HostTask& t) {
    t.title = "Prepare the annual report";
    t.stat = "1";
    t.PC = "30";
  });
  EditOnHost(1, [](HostTask& t) { t.comm = "chapter 3 next"; });
  Pass();
  ExpectAgreement();
  EXPECT_EQ(TaskItemOf(host.Task(0))->Subject(), "Prepare the annual report");
  EXPECT_EQ(TaskItemOf(host.Task(1))->Body(), "chapter 3 next");
}

TEST_F(Scenario, TheStoresTaskItemIsEdited) {
  Pass();
  auto item = TaskItemOf(host.Task(0));
  EditInStore(item, [&] {
    item->SetSubject("Report, revised in the client");
    item->SetPercentComplete(80);
  });
  auto lonely = TaskItemOf(host.Task(1));
  EditInStore(lonely, [&] { lonely->SetBody("edited in the client"); });
  Pass();
  ExpectAgreement();
  EXPECT_EQ(host.Task(0).title, "Report, revised in the client");
  EXPECT_EQ(host.Task(0).PC, "80");
  EXPECT_EQ(host.Task(1).comm, "edited in the client");
}

TEST_F(Scenario, ItsAppointmentIsEdited) {
  Pass();
  auto appointment = AppointmentOf(host.Task(0));
  EditInStore(appointment, [&] {
    appointment->SetSubject("Moved in the calendar");
    appointment->SetStart(Variant("3/7/2008"));
  });
  Pass();
  ExpectAgreement();
  EXPECT_EQ(host.Task(0).title, "Moved in the calendar");
  EXPECT_EQ(host.Task(0).d_Date, "3/7/2008");
}

TEST_F(Scenario, TheAppointmentIsDeleted) {
  Pass();
  harness.store.Delete(*AppointmentOf(host.Task(0)));
  Pass();
  ExpectAgreement();
  EXPECT_EQ(harness.store.Appointments().size(), 1u) << "a new appointment replaces it";
}

TEST_F(Scenario, TheTaskItemIsDeleted) {
  Pass();
  harness.store.Delete(*TaskItemOf(host.Task(0)));
  Pass();
  ExpectAgreement();
  EXPECT_EQ(harness.store.TaskItems().size(), 2u) << "a new task item replaces it";
}

TEST_F(Scenario, ATaskItemLosesItsDueDate) {
  Pass();
  auto item = TaskItemOf(host.Task(0));
  EditInStore(item, [&] { item->SetDueDate(Variant(std::string(outlook::kNoneDateText))); });
  Pass();
  ExpectAgreement();
  EXPECT_EQ(host.Task(0).d_Date, Text(outlook::NoneDate()));
  // The appointment is no longer looked for, and stays in the calendar as it was.
  EXPECT_EQ(harness.store.Appointments().size(), 1u);
}

TEST_F(Scenario, TwoItemsCarryTheSameIdentity) {
  Pass();
  // A copy of task 2's item, made in the client, saved later than the original.
  auto copy = std::dynamic_pointer_cast<outlook::TaskItem>(
      harness.store.Application()->CreateItem(outlook::olTaskItem));
  EditInStore(copy, [&] {
    copy->SetSubject("A copy");
    copy->UserProperties()->Add("CVTaskID", outlook::olInteger)->SetValue(Variant(2));
  });
  Pass();
  ExpectAgreement();
  EXPECT_EQ(host.Task(1).title, "Read a book") << "the first item in the folder decides";
  EXPECT_EQ(copy->Subject(), "A copy") << "the copy is left alone";
}

}  // namespace
}  // namespace ferrymark::sync
