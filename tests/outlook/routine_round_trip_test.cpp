#include <gtest/gtest.h>

#include "ferrymark/outlook/wrappers.h"
#include "routine_world.h"
#include "support/host_tasks.h"

namespace ferrymark::outlook {
namespace {

using exchange::sTask;
using ferrymark::testing::HostTask;
using ferrymark::testing::PiecesOf;

// What a writer reports is what the store holds: reading the items back, or copying one into
// the other, gives the writer's record again. The items are reached through the helper classes,
// as the sync pass reaches them.
TEST(RoutineRoundTrip, ReadingBackAWrittenTaskGivesTheWritersRecord) {
  HostTask host;
  host.t_ID = "31";
  host.pt_ID = "30";
  host.f_ID = "";
  host.PC = "75";
  host.comm = "Second draft";
  host.s_Date = "3/1/2008 8:00 AM";
  host.d_Date = "3/20/2008";
  host.comp_Date = "3/4/2008";
  host.r_ID = "4";
  host.v_Date = "3/2/2008";
  host.a_Date = "";
  host.ft_Date = "1";
  host.stat = "2";
  host.sen = "1";

  RoutineWorld world;
  TaskWrapper tsk;
  tsk.SetItem(world.NewTask());
  AppointmentWrapper appt;
  appt.SetItem(world.NewAppointment());
  auto pieces = PiecesOf({host});
  sTask written;
  world.routines.WriteTaskAndAppointment(appt, tsk, pieces, 0, written);

  sTask read;
  world.routines.ReadTaskItem(tsk, read);
  EXPECT_EQ(read, written);

  // Copying the task item into the appointment saves both again, so only mod_Time moves on.
  sTask copied;
  world.routines.CopyTaskToAppointment(appt, tsk, copied);
  written.mod_Time = copied.mod_Time;
  EXPECT_EQ(copied, written);
  EXPECT_EQ(copied.mod_Time, world.Text(tsk.LastModificationTime()));
}

TEST(RoutineRoundTrip, AnUpdatedAppointmentCopiedIntoANewTaskItemGivesTheUpdatersRecord) {
  HostTask host;
  host.t_ID = "8";
  host.PC = "20";
  host.s_Date = "3/3/2008";
  host.d_Date = "3/12/2008 4:00 PM";
  host.comp_Date = "";
  host.r_ID = "1";
  host.stat = "3";

  RoutineWorld world;
  TaskWrapper linkedTask;
  linkedTask.SetItem(world.NewTask());
  AppointmentWrapper appt;
  appt.SetItem(world.NewAppointment());
  auto pieces = PiecesOf({host});
  sTask updated;
  world.routines.UpdateAppointment(appt, linkedTask, pieces, 0, updated);

  TaskWrapper newTask;
  newTask.SetItem(world.NewTask());
  sTask copied;
  world.routines.CopyAppointmentToTask(appt, newTask, copied);
  updated.mod_Time = copied.mod_Time;
  EXPECT_EQ(copied, updated);
  EXPECT_EQ(newTask.DueDate(), DateTime::At(2008, 3, 12, 16, 0));
  EXPECT_EQ(RecurrenceOf(newTask), olRecursDaily);
}

}  // namespace
}  // namespace ferrymark::outlook
