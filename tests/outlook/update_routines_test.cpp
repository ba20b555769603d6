/*
 * Runs the two update routines on a linked task item and appointment and checks which item each
 * one writes and what lands in the sTask record. PiecesOf turns a HostTask into a flat row of
 * texts; the routine converts them, writes its item, saves the task item, then the appointment,
 * and reads the modification time last. The expected records hold converted values, not the host's
 * texts. Tests run in their own RoutineWorld, whose store can be made to fail at a named member,
 * which shows the order of steps.
 */
#include <gtest/gtest.h>

#include "ferrymark/outlook/linked_properties.h"
#include "ferrymark/platform/error.h"
#include "routine_world.h"
#include "support/host_tasks.h"

namespace ferrymark::outlook {
namespace {

using exchange::sTask;
using ferrymark::testing::HostTask;
using ferrymark::testing::PiecesOf;

// Without an hour and minute this is midnight, which is what a date-only text such as "3/1/2008"
// must equal once converted.
DateTime At(int y, int mo, int d, int h = 0, int mi = 0) {
  return DateTime::At(y, mo, d, h, mi);
}

// The texts are picked so that a plain copy would be noticed: the empty pt_ID must become -1,
// "50.9" must become 50, the empty a_Date must become the none date and stat "9" must become 1.
HostTask UpdatedHostTask() {
  HostTask host;
  host.t_ID = "12";
  host.title = "Call supplier";
  host.p_ID = "0";
  host.pt_ID = "";
  host.f_ID = "3";
  host.PC = "50.9";
  host.comm = "Ask for the quote";
  host.s_Date = "3/1/2008";
  host.d_Date = "3/20/2008";
  host.comp_Date = "3/4/2008";
  host.r_ID = "2";
  host.v_Date = "3/2/2008";
  host.a_Date = "";
  host.ft_Date = "1";
  host.c_Date = "2/28/2008";
  host.stat = "9";
  host.sen = "1";
  return host;
}

// The record both update routines give for UpdatedHostTask, but for what each reads back.
sTask UpdatedRecord() {
  // mod_Time keeps its default here, because it is known only after the save; the tests that need
  // it fill it from the task item.
  sTask expected;
  expected.t_ID = 12;
  expected.title = "Call supplier";
  expected.p_ID = 0;
  expected.pt_ID = -1;
  expected.f_ID = 3;
  // "50.9" loses its fraction; rounding would give 51.
  expected.PC = 50;
  expected.comm = "Ask for the quote";
  expected.s_Date = "3/1/2008";
  expected.d_Date = "3/20/2008";
  expected.comp_Date = "3/4/2008";
  expected.r_ID = 2;
  expected.v_Date = "3/2/2008";
  expected.a_Date = "1/1/4501";
  expected.ft_Date = true;
  expected.c_Date = "2/28/2008";
  expected.stat = 1;
  expected.sen = true;
  return expected;
}

// A linked pair: the task item and appointment as a first pass left them, or (parameter true)
// carrying every property already.
class UpdateTable : public ::testing::TestWithParam<bool> {
 protected:
  // The old subjects, the timed start on 3/7 and the cleared all-day flag all differ from what
  // UpdatedHostTask would give, so a write to the item that should be left alone shows up in the
  // checks.
  void SetUp() override {
    appt->SetSubject("Appointment as it was");
    appt->SetStart(At(2008, 3, 7));
    appt->SetAllDayEvent(false);
    tsk->SetSubject("Task as it was");
    if (GetParam()) {
      GiveProperties(*tsk, kTaskItemProperties);
      GiveProperties(*appt, kAppointmentProperties);
    }
  }

  // Must stay declared before the two items: members are initialised in declaration order, and
  // both items are made by this world.
  RoutineWorld world;
  std::shared_ptr<TaskItem> tsk = world.NewTask();
  std::shared_ptr<AppointmentItem> appt = world.NewAppointment();
};

TEST_P(UpdateTable, UpdateTaskWritesTheTaskItemAndOnlySavesTheAppointment) {
  // Counted before the call because the number depends on the parameter; the routine must neither
  // add to it nor take from it.
  const int appointmentProperties = appt->UserProperties()->Count();
  auto pieces = PiecesOf({UpdatedHostTask()});
  sTask entry;
  world.routines.UpdateTask(*appt, *tsk, pieces, 0, entry);

  sTask expected = UpdatedRecord();
  // The time can be taken only now, after the routine has saved the task item.
  expected.mod_Time = world.Text(tsk->LastModificationTime());
  EXPECT_EQ(entry, expected);
  // Piece 3 is pt_ID. The routine changes the caller's pieces as well as the record: the empty
  // text is replaced by the none identity.
  EXPECT_EQ(pieces[3], "-1");

  // Holds for both parameters: missing properties are added, and those already there are used
  // again.
  EXPECT_TRUE(CarriesExactly(*tsk, kTaskItemProperties));
  EXPECT_EQ(PropertyValue(*tsk, "CVTaskID").ToDouble(), 12);
  EXPECT_EQ(PropertyValue(*tsk, "CVTaskParentID").ToDouble(), -1);
  EXPECT_EQ(PropertyValue(*tsk, "CVTaskFolderID").ToDouble(), 3);
  // An empty date text still gives the property a value, the none date, rather than leaving it
  // out.
  EXPECT_EQ(PropertyValue(*tsk, "CVAssignedDate").ToDate(world.locale), NoneDate());
  EXPECT_EQ(tsk->Subject(), "Call supplier");
  EXPECT_EQ(tsk->Importance(), 0);
  EXPECT_EQ(tsk->PercentComplete(), 50);
  EXPECT_EQ(tsk->StartDate(), At(2008, 3, 1));
  EXPECT_EQ(tsk->DueDate(), At(2008, 3, 20));
  EXPECT_EQ(tsk->DateCompleted(), At(2008, 3, 4));
  // r_ID "2" stands for a weekly pattern; the appointment test uses "3", which gives a monthly
  // one.
  EXPECT_EQ(RecurrenceOf(*tsk), olRecursWeekly);
  EXPECT_EQ(tsk->Status(), 1);
  EXPECT_EQ(tsk->Sensitivity(), 1);

  EXPECT_EQ(appt->Subject(), "Appointment as it was");
  EXPECT_EQ(appt->Start(), At(2008, 3, 7));
  EXPECT_FALSE(appt->AllDayEvent());
  EXPECT_EQ(appt->UserProperties()->Count(), appointmentProperties);

  // Saved unchanged, after the task item (the order shows where a save fails, below): a saved
  // appointment keeps its time, a new one is saved for the first time.
  EXPECT_TRUE(world.Saved(*appt));
  // Works because the two saves get different times; it proves that the record took the task
  // item's time and not the appointment's.
  EXPECT_NE(entry.mod_Time, world.Text(appt->LastModificationTime()));
}

// The mirror of the test above: the appointment takes all the values and the task item must keep
// its subject and its number of properties.
TEST_P(UpdateTable, UpdateAppointmentWritesTheAppointmentAndOnlySavesTheTaskItem) {
  const int taskProperties = tsk->UserProperties()->Count();
  HostTask host = UpdatedHostTask();
  host.r_ID = "3";
  auto pieces = PiecesOf({host});
  sTask entry;
  world.routines.UpdateAppointment(*appt, *tsk, pieces, 0, entry);

  sTask expected = UpdatedRecord();
  expected.r_ID = 3;
  // Still the task item's time, although this routine writes the appointment.
  expected.mod_Time = world.Text(tsk->LastModificationTime());
  EXPECT_EQ(entry, expected);
  EXPECT_EQ(pieces[3], "-1");

  EXPECT_TRUE(CarriesExactly(*appt, kAppointmentProperties));
  EXPECT_EQ(PropertyValue(*appt, "CVTaskID").ToDouble(), 12);
  EXPECT_EQ(PropertyValue(*appt, "CVTaskParentID").ToDouble(), -1);
  EXPECT_EQ(PropertyValue(*appt, "CVTaskFolderID").ToDouble(), 3);
  // From here on come values that the appointment carries as user properties, while the task item
  // has members of its own for several of them, such as PercentComplete and StartDate.
  EXPECT_EQ(PropertyValue(*appt, "CVPercentComplete").ToDouble(), 50);
  EXPECT_EQ(PropertyValue(*appt, "CVStartDate").ToDate(world.locale), At(2008, 3, 1));
  EXPECT_EQ(PropertyValue(*appt, "CVDateCompleted").ToDate(world.locale), At(2008, 3, 4));
  EXPECT_EQ(PropertyValue(*appt, "CVViewedDate").ToDate(world.locale), At(2008, 3, 2));
  EXPECT_EQ(PropertyValue(*appt, "CVAssignedDate").ToDate(world.locale), NoneDate());
  EXPECT_TRUE(PropertyValue(*appt, "CVFirmTargetDate").ToBool());
  EXPECT_EQ(PropertyValue(*appt, "CVCreatedDate").ToDate(world.locale), At(2008, 2, 28));
  EXPECT_EQ(PropertyValue(*appt, "CVTaskStatus").ToDouble(), 1);
  EXPECT_EQ(appt->Subject(), "Call supplier");
  EXPECT_EQ(appt->Importance(), 0);
  EXPECT_EQ(appt->Body(), "Ask for the quote");
  // The appointment stands on the due date, 3/20, not on the start date, which is kept in
  // CVStartDate. The event was timed on 3/7 before, so the routine has also turned it into an
  // all-day one.
  EXPECT_EQ(appt->Start(), At(2008, 3, 20));
  EXPECT_TRUE(appt->AllDayEvent());
  EXPECT_EQ(RecurrenceOf(*appt), olRecursMonthly);
  EXPECT_EQ(appt->Sensitivity(), 1);

  EXPECT_EQ(tsk->Subject(), "Task as it was");
  EXPECT_EQ(tsk->UserProperties()->Count(), taskProperties);

  // The task item goes first here too, though it has nothing new to store.
  EXPECT_LT(world.store.SaveSequence(*tsk), world.store.SaveSequence(*appt));
  EXPECT_NE(entry.mod_Time, world.Text(appt->LastModificationTime()));
}

// Bool() runs both tests twice, with false for new items and true for items that carry every
// property.
INSTANTIATE_TEST_SUITE_P(NewAndLinkedItems, UpdateTable, ::testing::Bool());

// Start and due texts are compared as date-time values, never as texts: compared as texts,
// "01/10/2009" sorts before "12/05/2008" and "3/10/2008" before "3/5/2008".
TEST(UpdateTaskDueDate, ComparesStartAndDueAsDates) {
  // The time at which the routines' clock stands; it is what UpdateTask writes when the due date
  // is not later than the start.
  const DateTime now = At(2008, 3, 10, 14, 30);
  struct Case {
    const char* start;
    const char* due;
    DateTime written;
  };
  // A due date later than the start is written as given. One that is equal or earlier gives now:
  // start 12/05/2008 with due 11/01/2008 is written as 3/10/2008 14:30. Without a start there is
  // nothing to compare with, so even 3/1/2008, which lies before now, is written unchanged. A due
  // text that is no date, or is the none date, gives the none date.
  const Case cases[] = {
      {"2008/11/01", "2008/12/01", At(2008, 12, 1)},
      {"12/05/2008", "01/10/2009", At(2009, 1, 10)},
      {"3/5/2008", "3/10/2008", At(2008, 3, 10)},
      {"12/05/2008", "11/01/2008", now},
      {"3/5/2008", "3/5/2008", now},
      {"", "3/1/2008", At(2008, 3, 1)},
      {"soon", "4/1/2008", At(2008, 4, 1)},
      {"3/1/2008", "tomorrow", NoneDate()},
      {"3/1/2008", "", NoneDate()},
      {"3/1/2008", "01/01/4501", NoneDate()},
      // The none date, as a pass hands back a task without a start, is no start.
      {"1/1/4501", "12/30/2026", At(2026, 12, 30)},
      {"01/01/4501", "3/1/2008", At(2008, 3, 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.start) + " / " + c.due);
    RoutineWorld world;
    auto tsk = world.NewTask();
    auto appt = world.NewAppointment();
    HostTask host;
    host.s_Date = c.start;
    host.d_Date = c.due;
    auto pieces = PiecesOf({host});
    sTask entry;
    world.routines.UpdateTask(*appt, *tsk, pieces, 0, entry);
    EXPECT_EQ(tsk->DueDate(), c.written);
    // The record holds the written value as the locale renders it, so the host's own spelling,
    // such as "2008/12/01", does not come back.
    EXPECT_EQ(entry.d_Date, world.Text(c.written));
  }
}

TEST(UpdateRecurrence, HostCodesGiveTheirPatterns) {
  for (const RecurrenceCase& c : kHostRecurrences) {
    SCOPED_TRACE(c.text);
    RoutineWorld world;
    HostTask host;
    host.r_ID = c.text;
    // A pattern needs real dates, as the next test shows. The due date is given here; the start is
    // left at HostTask's default.
    host.d_Date = "3/20/2008";
    auto pieces = PiecesOf({host});

    auto tsk = world.NewTask();
    auto appt = world.NewAppointment();
    // Both items begin with a different pattern, so a case passes only if the routine replaces or
    // removes it, and an untouched item can be told from a written one.
    tsk->GetRecurrencePattern()->SetRecurrenceType(olRecursYearNth);
    appt->GetRecurrencePattern()->SetRecurrenceType(olRecursYearNth);
    sTask taskEntry;
    world.routines.UpdateTask(*appt, *tsk, pieces, 0, taskEntry);
    EXPECT_EQ(taskEntry.r_ID, c.rId);
    EXPECT_EQ(RecurrenceOf(*tsk), c.type);
    // UpdateTask must not have reached the appointment, whose old pattern is still there for the
    // next call to replace.
    EXPECT_EQ(RecurrenceOf(*appt), olRecursYearNth);

    sTask appointmentEntry;
    world.routines.UpdateAppointment(*appt, *tsk, pieces, 0, appointmentEntry);
    EXPECT_EQ(appointmentEntry.r_ID, c.rId);
    EXPECT_EQ(RecurrenceOf(*appt), c.type);
  }
}

// Whether a date read back is the none date is decided on its value, so en_US, which renders it
// "1/1/4501", sets no pattern on an item without dates, just as en_GB does.
TEST(UpdateRecurrence, AnItemWithoutItsDatesGetsNoPatternInAnyLocale) {
  // The expected codes are kept apart because the rules differ: UpdateTask needs a real start and
  // a real due date, UpdateAppointment only a real due date, on which the appointment stands. With
  // no start and due 2008-03-20 the first gives -1 and the second 3.
  struct Case {
    const char* what;
    const char* start;
    const char* due;
    std::int16_t updateTaskRId;
    std::int16_t updateAppointmentRId;
  };
  // Year-first texts mean the same day in both locales, where "3/20/2008" would depend on the
  // order of day and month; 01/01/4501 reads the same either way.
  const Case cases[] = {
      {"both dates", "2008-03-01", "2008-03-20", 3, 3},
      {"start no date", "", "2008-03-20", -1, 3},
      {"due no date", "2008-03-01", "", -1, -1},
      {"due the none date", "2008-03-01", "01/01/4501", -1, -1},
  };
  for (const char* localeName : {"en_US", "en_GB"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(localeName) + ": " + c.what);
      RoutineWorld world(localeName);
      HostTask host;
      host.s_Date = c.start;
      host.d_Date = c.due;
      host.r_ID = "3";
      auto pieces = PiecesOf({host});
      auto tsk = world.NewTask();
      auto appt = world.NewAppointment();

      sTask taskEntry;
      world.routines.UpdateTask(*appt, *tsk, pieces, 0, taskEntry);
      EXPECT_EQ(taskEntry.r_ID, c.updateTaskRId);
      // A code of -1 in the record and an item that does not recur must go together.
      EXPECT_EQ(tsk->IsRecurring(), c.updateTaskRId != -1);

      sTask appointmentEntry;
      world.routines.UpdateAppointment(*appt, *tsk, pieces, 0, appointmentEntry);
      EXPECT_EQ(appointmentEntry.r_ID, c.updateAppointmentRId);
      EXPECT_EQ(appt->IsRecurring(), c.updateAppointmentRId != -1);
    }
  }
}

TEST(UpdateAppointmentStart, StandsOnTheDueDateOrTheNoneDate) {
  // Both earlier states are tried because the flag must stay as it was when there is no real due
  // date; with one, the routine sets it, as the table test above shows.
  for (bool allDayBefore : {false, true}) {
    SCOPED_TRACE(allDayBefore ? "all-day before" : "timed before");
    RoutineWorld world;
    auto tsk = world.NewTask();
    auto appt = world.NewAppointment();
    appt->SetAllDayEvent(allDayBefore);
    HostTask host;
    host.d_Date = "no date";
    host.s_Date = "";
    auto pieces = PiecesOf({host});
    sTask entry;
    world.routines.UpdateAppointment(*appt, *tsk, pieces, 0, entry);
    EXPECT_EQ(appt->Start(), NoneDate());
    EXPECT_EQ(appt->AllDayEvent(), allDayBefore);
    EXPECT_EQ(entry.d_Date, "1/1/4501");
    EXPECT_EQ(entry.s_Date, "1/1/4501");
    EXPECT_EQ(PropertyValue(*appt, "CVStartDate").ToDate(world.locale), NoneDate());
  }
}

// The percent is checked against 16 bits before anything of it is written; what came before
// stays on the appointment, unsaved.
TEST(UpdateAppointmentFailures, APercentBeyondSixteenBitsStopsAtItsStep) {
  RoutineWorld world;
  auto tsk = world.NewTask();
  auto appt = world.NewAppointment();
  HostTask host = UpdatedHostTask();
  // The largest signed 16-bit value is 32767, so 40000 does not fit.
  host.PC = "40000";
  auto pieces = PiecesOf({host});
  sTask entry;
  EXPECT_EQ(DescriptionOf([&] { world.routines.UpdateAppointment(*appt, *tsk, pieces, 0, entry); }),
            "Overflow");
  // The five fields before the percent are filled, and the rest are still at their defaults.
  EXPECT_EQ(entry, Filled(UpdatedRecord(), {"t_ID", "title", "p_ID", "pt_ID", "f_ID"}));
  EXPECT_EQ(appt->Subject(), "Call supplier");
  EXPECT_TRUE(appt->UserProperties()->Find("CVTaskFolderID"));
  // The property does not even exist, so the check comes before it is added, not just before its
  // value is set.
  EXPECT_FALSE(appt->UserProperties()->Find("CVPercentComplete"));
  EXPECT_FALSE(world.Saved(*tsk));
  EXPECT_FALSE(world.Saved(*appt));
}

TEST(UpdateFailures, SavesFailTheRoutinesWithTheStoresDescription) {
  using Routine = void (ItemRoutines::*)(AppointmentItem&, TaskItem&, exchange::TaskPieces&,
                                         std::int32_t, sTask&) const;
  // Both routines share one signature, so a member pointer can run the same cases through each.
  const std::pair<const char*, Routine> routines[] = {
      {"UpdateTask", &ItemRoutines::UpdateTask},
      {"UpdateAppointment", &ItemRoutines::UpdateAppointment},
  };
  struct Case {
    const char* member;
    bool taskSaved;
  };
  // The task item is saved first: if that fails neither item is saved, and if the appointment's
  // save fails the task item stays saved.
  const Case cases[] = {{"TaskItem.Save", false}, {"AppointmentItem.Save", true}};
  for (const auto& [name, routine] : routines) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(name) + ", " + c.member);
      RoutineWorld world;
      auto tsk = world.NewTask();
      auto appt = world.NewAppointment();
      auto pieces = PiecesOf({UpdatedHostTask()});
      world.store.FailOn(c.member, "Saving failed: disk full");
      sTask entry;
      try {
        (world.routines.*routine)(*appt, *tsk, pieces, 0, entry);
        ADD_FAILURE() << "no error";
      } catch (const Error& error) {
        EXPECT_EQ(error.Description(), "Saving failed: disk full");
      }
      EXPECT_EQ(world.Saved(*tsk), c.taskSaved);
      EXPECT_FALSE(world.Saved(*appt));
      // All converted fields are in the record before the first save. mod_Time is empty even when
      // the task item was saved and the appointment failed, so it is read after both saves.
      EXPECT_EQ(entry.stat, 1);
      EXPECT_TRUE(entry.sen);
      EXPECT_EQ(entry.mod_Time, "");
    }
  }
}

}  // namespace
}  // namespace ferrymark::outlook
