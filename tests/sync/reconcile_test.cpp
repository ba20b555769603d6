/*
 * Checks which way a pass carries data when a host task and its store items disagree. Arrange runs
 * a first pass to link them, then edits or deletes store items at set seconds and returns the
 * store time that decides. The test stamps a second host task before, at or after that time and
 * syncs again. Because host, task item and appointment have different titles by then, the subjects
 * left behind show which routine ran, and EffectsOf lists what to expect.
 */
#include <gtest/gtest.h>

#include "control_harness.h"
#include "ferrymark/outlook/linked_properties.h"
#include "host_tasks.h"

namespace ferrymark::sync {
namespace {

using testing::HostHarness;
using testing::HostTask;
using testing::TaskString;

// Which store items a host task is linked to before the second pass, and which of them the
// user edited last.
enum class Situation {
  TaskWithoutDueDate,          // row 1: only a task item, no due date
  AppointmentNewer,            // row 2: appointment edited after the task item
  BothEditedTogether,          // row 2: A equal to T
  TaskNewer,                   // row 3: task item edited after the appointment
  AppointmentDeleted,          // row 4: task item with due date, no appointment
  TaskDeleted,                 // row 5: appointment without task item
};

// The host's time against the deciding store time: 30 seconds before it, equal to it, or 30
// seconds after. CellName indexes its names by this order.
enum class HostIs { Older, Equal, Newer };

// The order must match the names array in NameOf, which is indexed by these values.
enum class Routine {
  Nothing,
  WriteTask,
  ReadTaskItem,
  UpdateTask,
  UpdateAppointment,
  WriteTaskAndAppointment,
  CopyAppointmentToTask,
  CopyTaskToAppointment,
};

// What each routine leaves behind, by subject: the host says "Host title", the user renamed the
// task item "Task title" and the appointment "Appt title".
struct Effects {
  const char* taskSubject;
  const char* appointmentSubject;  // nullptr: not checked (no appointment involved)
  const char* recordTitle;         // nullptr: no record
  // Says whose modification time the record must carry: the appointment's if true, otherwise the
  // task item's.
  bool modTimeFromAppointment;
};

Effects EffectsOf(Routine routine) {
  switch (routine) {
    case Routine::Nothing:
      return {"Task title", nullptr, nullptr, false};
    case Routine::WriteTask:
      return {"Host title", nullptr, "Host title", false};
    case Routine::ReadTaskItem:
      return {"Task title", nullptr, "Task title", false};
    case Routine::UpdateTask:
      // The appointment keeps its own title while the host's goes to the task item and the record.
      // UpdateAppointment is the mirror image, and these mixed subjects tell the two apart from
      // WriteTaskAndAppointment.
      return {"Host title", "Appt title", "Host title", false};
    case Routine::UpdateAppointment:
      return {"Task title", "Host title", "Host title", false};
    case Routine::WriteTaskAndAppointment:
      return {"Host title", "Host title", "Host title", false};
    case Routine::CopyAppointmentToTask:
      return {"Appt title", "Appt title", "Appt title", true};
    case Routine::CopyTaskToAppointment:
      return {"Task title", "Task title", "Task title", false};
  }
  return {};
}

struct Cell {
  Situation situation;
  HostIs host;
  Routine expected;
};

const char* NameOf(Routine r) {
  static const char* names[] = {"Nothing",           "WriteTask",
                                "ReadTaskItem",      "UpdateTask",
                                "UpdateAppointment", "WriteTaskAndAppointment",
                                "CopyAppointmentToTask", "CopyTaskToAppointment"};
  return names[static_cast<int>(r)];
}

class DecisionTable : public ::testing::TestWithParam<Cell> {
 protected:
  // Sets the clock to an absolute second after start instead of advancing it, so two items can be
  // saved at the same moment: both at 60 is a tie, 60 and 120 make the second one a minute newer.
  void Rename(const std::shared_ptr<outlook::OutlookItem>& item, const char* subject,
              int atSecond) {
    host.clock.Set(DateTime::FromSeconds(start.Seconds() + atSecond));
    item->SetSubject(subject);
    item->Save();
  }

  // Links task 1 to store items as the situation says; returns the deciding store time.
  DateTime Arrange(Situation situation) {
    HostTask task;
    task.d_Date = situation == Situation::TaskWithoutDueDate ? "" : "3/5/2008";
    host.Sync(TaskString({task}));
    auto taskItem = host.store.TaskItems().at(0);
    std::shared_ptr<outlook::AppointmentItem> appointment;
    // Stays null when the first pass made no appointment, as is expected without a due date; the
    // other situations dereference it.
    if (!host.store.Appointments().empty()) appointment = host.store.Appointments().at(0);

    switch (situation) {
      case Situation::TaskWithoutDueDate:
        Rename(taskItem, "Task title", 60);
        return taskItem->LastModificationTime();
      case Situation::AppointmentNewer:
        Rename(taskItem, "Task title", 60);
        Rename(appointment, "Appt title", 120);
        return appointment->LastModificationTime();
      case Situation::BothEditedTogether:
        Rename(taskItem, "Task title", 60);
        Rename(appointment, "Appt title", 60);
        // Both items were saved at second 60, so either time would do.
        return appointment->LastModificationTime();
      case Situation::TaskNewer:
        Rename(appointment, "Appt title", 60);
        Rename(taskItem, "Task title", 120);
        return taskItem->LastModificationTime();
      case Situation::AppointmentDeleted:
        Rename(taskItem, "Task title", 60);
        host.store.Delete(*appointment);
        return taskItem->LastModificationTime();
      case Situation::TaskDeleted:
        Rename(appointment, "Appt title", 60);
        host.store.Delete(*taskItem);
        return appointment->LastModificationTime();
    }
    return {};
  }

  HostHarness host;
  // Read from host's clock, so it must stay declared after host.
  DateTime start = host.clock.Now();
};

TEST_P(DecisionTable, TheNewerSideIsCarriedToTheOlder) {
  const Cell cell = GetParam();
  const DateTime deciding = Arrange(cell.situation);
  // The offset applies to the deciding time alone. With AppointmentNewer that is start + 120, so
  // an older host gets start + 90: later than the task item's edit at 60, yet still older than the
  // appointment.
  const std::int64_t offset = cell.host == HostIs::Older ? -30 : cell.host == HostIs::Newer ? 30 : 0;
  HostTask task;
  task.title = "Host title";
  task.d_Date = cell.situation == Situation::TaskWithoutDueDate ? "" : "3/5/2008";
  task.mod_Time = host.locale.Render(DateTime::FromSeconds(deciding.Seconds() + offset));
  // The 0 covers a deleted task item. The value is compared only for Nothing and ReadTaskItem,
  // whose cells keep their task item.
  const std::uint64_t taskSaveBefore =
      host.store.TaskItems().empty() ? 0 : host.store.SaveSequence(*host.store.TaskItems()[0]);

  // Moves well past the edits at 60 and 120, so anything the second pass saves gets a time of its
  // own.
  host.clock.Advance(600);
  const auto records = testing::TasksOf(host.Sync(TaskString({task})));

  const Effects effects = EffectsOf(cell.expected);
  // Holds for a deleted task item too: the pass must have made exactly one new one.
  ASSERT_EQ(host.store.TaskItems().size(), 1u);
  const auto taskItem = host.store.TaskItems()[0];
  EXPECT_EQ(taskItem->Subject(), effects.taskSubject);
  if (effects.appointmentSubject) {
    ASSERT_EQ(host.store.Appointments().size(), 1u);
    EXPECT_EQ(host.store.Appointments()[0]->Subject(), effects.appointmentSubject);
  }
  if (!effects.recordTitle) {
    EXPECT_TRUE(records.empty());
    EXPECT_EQ(host.store.SaveSequence(*taskItem), taskSaveBefore);
    return;
  }
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].title, effects.recordTitle);
  const DateTime modified = effects.modTimeFromAppointment
                                ? host.store.Appointments()[0]->LastModificationTime()
                                : taskItem->LastModificationTime();
  EXPECT_EQ(records[0].mod_Time, host.locale.Render(modified));
  if (cell.expected == Routine::ReadTaskItem) {
    EXPECT_EQ(host.store.SaveSequence(*taskItem), taskSaveBefore) << "reading saves nothing";
  }
}

// Builds names such as TaskNewer_HostOlder_CopyTaskToAppointment. GoogleTest needs them unique and
// made of letters, digits and underscores; the arrays must follow the order of their enums.
std::string CellName(const ::testing::TestParamInfo<Cell>& info) {
  static const char* situations[] = {"TaskWithoutDueDate", "AppointmentNewer",
                                     "BothEditedTogether", "TaskNewer",
                                     "AppointmentDeleted", "TaskDeleted"};
  static const char* hosts[] = {"HostOlder", "HostEqual", "HostNewer"};
  return std::string(situations[static_cast<int>(info.param.situation)]) + "_" +
         hosts[static_cast<int>(info.param.host)] + "_" + NameOf(info.param.expected);
}

// With a due date, a newer host is expected to overwrite both items whichever of them was edited
// last. On a tie between the items, an equal host time gives the same routine as a newer
// appointment.
INSTANTIATE_TEST_SUITE_P(
    EveryCell, DecisionTable,
    ::testing::Values(
        Cell{Situation::TaskWithoutDueDate, HostIs::Equal, Routine::Nothing},
        Cell{Situation::TaskWithoutDueDate, HostIs::Newer, Routine::WriteTask},
        Cell{Situation::TaskWithoutDueDate, HostIs::Older, Routine::ReadTaskItem},
        Cell{Situation::AppointmentNewer, HostIs::Equal, Routine::UpdateTask},
        Cell{Situation::AppointmentNewer, HostIs::Newer, Routine::WriteTaskAndAppointment},
        Cell{Situation::AppointmentNewer, HostIs::Older, Routine::CopyAppointmentToTask},
        Cell{Situation::BothEditedTogether, HostIs::Equal, Routine::UpdateTask},
        Cell{Situation::TaskNewer, HostIs::Equal, Routine::UpdateAppointment},
        Cell{Situation::TaskNewer, HostIs::Newer, Routine::WriteTaskAndAppointment},
        Cell{Situation::TaskNewer, HostIs::Older, Routine::CopyTaskToAppointment},
        Cell{Situation::AppointmentDeleted, HostIs::Equal, Routine::UpdateAppointment},
        Cell{Situation::AppointmentDeleted, HostIs::Newer, Routine::WriteTaskAndAppointment},
        Cell{Situation::AppointmentDeleted, HostIs::Older, Routine::CopyTaskToAppointment},
        Cell{Situation::TaskDeleted, HostIs::Equal, Routine::UpdateTask},
        Cell{Situation::TaskDeleted, HostIs::Newer, Routine::WriteTaskAndAppointment},
        Cell{Situation::TaskDeleted, HostIs::Older, Routine::CopyAppointmentToTask}),
    CellName);

}  // namespace
}  // namespace ferrymark::sync
