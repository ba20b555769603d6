/*
 * Runs the full writer, which writes a task item and an appointment, and the task-only writer, and
 * checks the items, the record and the order of steps. A HostTask becomes pieces, the writer
 * converts them, sets the items' members and user properties, fills the record field by field and
 * saves at the end, the task item first. The table tests check a whole write on new and on linked
 * items; the others take up due dates, recurrence and failures. The failure tests compare a
 * half-filled record with the one from a complete run, so they depend on the order in which fields
 * are filled.
 */
#include <gtest/gtest.h>

#include "ferrymark/outlook/linked_properties.h"
#include "routine_world.h"
#include "support/host_tasks.h"

namespace ferrymark::outlook {
namespace {

using exchange::sTask;
using ferrymark::testing::HostTask;
using ferrymark::testing::PiecesOf;

// The time part matters in the due-date cases, where one minute or the gap between midnight and
// 14:30 decides the result.
DateTime At(int y, int mo, int d, int h = 0, int mi = 0) {
  return DateTime::At(y, mo, d, h, mi);
}

// A host task that exercises every conversion of the writers at once.
HostTask BusyHostTask() {
  // What the table tests expect of these texts: p_ID "5" becomes 2, the empty pt_ID becomes -1,
  // "50.9" becomes 50, the empty comp_Date and the "tomorrow" in a_Date become the none date,
  // ft_Date "-1" becomes true, stat "9" becomes 1 and sen "2" becomes true.
  HostTask host;
  host.t_ID = "12";
  host.title = "Call supplier";
  host.p_ID = "5";
  host.pt_ID = "";
  host.f_ID = "3";
  host.PC = "50.9";
  host.comm = "Ask for the quote";
  host.s_Date = "3/1/2008";
  host.d_Date = "3/5/2008";
  host.comp_Date = "";
  host.r_ID = "3";
  // Given without seconds; the record shows it as "3/2/2008 10:15:00 PM", so the text there comes
  // from the converted value.
  host.v_Date = "3/2/2008 10:15 PM";
  host.a_Date = "tomorrow";
  host.ft_Date = "-1";
  host.c_Date = "2/28/2008";
  host.stat = "9";
  host.sen = "2";
  return host;
}

// New items, or items linked before that already carry every property (and recur).
class WriteTaskAndAppointmentTable : public ::testing::TestWithParam<bool> {
 protected:
  // The linked items start with another subject, a timed event and patterns other than the monthly
  // one the host asks for, so the writer has to overwrite them. One set of expectations then holds
  // for new and linked items alike.
  void SetUp() override {
    if (GetParam()) {
      GiveProperties(*tsk, kTaskItemProperties);
      GiveProperties(*appt, kAppointmentProperties);
      appt->SetSubject("Renamed in the calendar");
      appt->SetAllDayEvent(false);
      tsk->GetRecurrencePattern()->SetRecurrenceType(olRecursWeekly);
      appt->GetRecurrencePattern()->SetRecurrenceType(olRecursYearly);
    }
  }

  // Declared first because the items below are made from it when the fixture is constructed.
  RoutineWorld world;
  std::shared_ptr<TaskItem> tsk = world.NewTask();
  std::shared_ptr<AppointmentItem> appt = world.NewAppointment();
};

TEST_P(WriteTaskAndAppointmentTable, WritesBothItemsAndFillsTheRecordFromTheTaskItem) {
  auto pieces = PiecesOf({BusyHostTask()});
  sTask entry;
  world.routines.WriteTaskAndAppointment(*appt, *tsk, pieces, 0, entry);

  sTask expected;
  expected.t_ID = 12;
  expected.title = "Call supplier";
  // The host's 5 comes back as 2, the value that also stands as the importance on both items.
  expected.p_ID = 2;
  expected.pt_ID = -1;
  expected.f_ID = 3;
  expected.PC = 50;
  expected.comm = "Ask for the quote";
  expected.s_Date = "3/1/2008";
  expected.d_Date = "3/5/2008";
  expected.comp_Date = "1/1/4501";
  expected.r_ID = 3;
  expected.v_Date = "3/2/2008 10:15:00 PM";
  expected.a_Date = "1/1/4501";
  expected.ft_Date = true;
  expected.c_Date = "2/28/2008";
  expected.stat = 1;
  expected.sen = true;
  // Set from the item after the call, since the time does not exist until the task item is saved.
  expected.mod_Time = world.Text(tsk->LastModificationTime());
  EXPECT_EQ(entry, expected);
  // Piece 3 is pt_ID. The none identity is written back into the caller's pieces as well as into
  // the record.
  EXPECT_EQ(pieces[3], "-1");

  EXPECT_TRUE(CarriesExactly(*tsk, kTaskItemProperties));
  EXPECT_TRUE(CarriesExactly(*appt, kAppointmentProperties));
  // The two items are tied together by these identities, so they must agree with each other as
  // well as with the host's values.
  for (std::string_view name : {"CVTaskID", "CVTaskParentID", "CVTaskFolderID"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(PropertyValue(*tsk, name).ToDouble(), PropertyValue(*appt, name).ToDouble());
  }
  EXPECT_EQ(PropertyValue(*appt, "CVTaskID").ToDouble(), 12);
  EXPECT_EQ(PropertyValue(*appt, "CVTaskParentID").ToDouble(), -1);
  EXPECT_EQ(PropertyValue(*appt, "CVTaskFolderID").ToDouble(), 3);

  EXPECT_EQ(tsk->Subject(), "Call supplier");
  EXPECT_EQ(tsk->Importance(), 2);
  EXPECT_EQ(tsk->PercentComplete(), 50);
  EXPECT_EQ(tsk->Body(), "Ask for the quote");
  EXPECT_EQ(tsk->StartDate(), At(2008, 3, 1));
  EXPECT_EQ(tsk->DueDate(), At(2008, 3, 5));
  // The empty text gives the none date, which the record shows as "1/1/4501".
  EXPECT_EQ(tsk->DateCompleted(), NoneDate());
  EXPECT_EQ(RecurrenceOf(*tsk), olRecursMonthly);
  EXPECT_EQ(PropertyValue(*tsk, "CVViewedDate").ToDate(world.locale), At(2008, 3, 2, 22, 15));
  EXPECT_EQ(PropertyValue(*tsk, "CVAssignedDate").ToDate(world.locale), NoneDate());
  EXPECT_TRUE(PropertyValue(*tsk, "CVFirmTargetDate").ToBool());
  EXPECT_EQ(PropertyValue(*tsk, "CVCreatedDate").ToDate(world.locale), At(2008, 2, 28));
  EXPECT_EQ(tsk->Status(), 1);
  EXPECT_EQ(tsk->Sensitivity(), 1);

  EXPECT_EQ(appt->Subject(), "Call supplier");
  EXPECT_EQ(appt->Importance(), 2);
  EXPECT_EQ(appt->Body(), "Ask for the quote");
  // The appointment is an all-day event on the due date; the start date goes into its CVStartDate
  // property further down.
  EXPECT_EQ(appt->Start(), At(2008, 3, 5));
  EXPECT_TRUE(appt->AllDayEvent());
  EXPECT_EQ(RecurrenceOf(*appt), olRecursMonthly);
  EXPECT_EQ(appt->Sensitivity(), 1);
  EXPECT_EQ(PropertyValue(*appt, "CVPercentComplete").ToDouble(), 50);
  EXPECT_EQ(PropertyValue(*appt, "CVStartDate").ToDate(world.locale), At(2008, 3, 1));
  EXPECT_EQ(PropertyValue(*appt, "CVDateCompleted").ToDate(world.locale), NoneDate());
  EXPECT_EQ(PropertyValue(*appt, "CVViewedDate").ToDate(world.locale), At(2008, 3, 2, 22, 15));
  EXPECT_EQ(PropertyValue(*appt, "CVAssignedDate").ToDate(world.locale), NoneDate());
  EXPECT_TRUE(PropertyValue(*appt, "CVFirmTargetDate").ToBool());
  EXPECT_EQ(PropertyValue(*appt, "CVCreatedDate").ToDate(world.locale), At(2008, 2, 28));
  EXPECT_EQ(PropertyValue(*appt, "CVTaskStatus").ToDouble(), 1);

  // Saved once each, the task item first; the record keeps the task item's time.
  EXPECT_LT(world.store.SaveSequence(*tsk), world.store.SaveSequence(*appt));
  // The linked run must also end with one of each, so the writer works on the items it is given
  // and creates no others.
  EXPECT_EQ(world.store.TaskItems().size(), 1u);
  EXPECT_EQ(world.store.Appointments().size(), 1u);
  // The saves get different times, so this shows that the record did not take the appointment's.
  EXPECT_NE(entry.mod_Time, world.Text(appt->LastModificationTime()));
}

INSTANTIATE_TEST_SUITE_P(NewAndLinkedItems, WriteTaskAndAppointmentTable, ::testing::Bool());

// The same two runs for the task-only writer, which is given no appointment.
class WriteTaskTable : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (GetParam()) {
      GiveProperties(*tsk, kTaskItemProperties);
      // Yearly, while the test asks for weekly, so the old pattern has to be replaced.
      tsk->GetRecurrencePattern()->SetRecurrenceType(olRecursYearly);
    }
  }

  RoutineWorld world;
  std::shared_ptr<TaskItem> tsk = world.NewTask();
};

TEST_P(WriteTaskTable, WritesTheTaskItemAloneAndFillsTheRecord) {
  // Turns the identities round from the busy task: the folder is now empty and the parent is set,
  // so both the replaced and the kept case are tried for each of them across the two table tests.
  HostTask host = BusyHostTask();
  host.r_ID = "2";
  host.d_Date = "3/20/2008";
  host.f_ID = "";
  host.pt_ID = "4";
  auto pieces = PiecesOf({host});
  sTask entry;
  // Mind the order of the arguments, which differs from the full writer's: item, record, index,
  // pieces.
  world.routines.WriteTask(*tsk, entry, 0, pieces);

  sTask expected;
  expected.t_ID = 12;
  expected.title = "Call supplier";
  expected.p_ID = 2;
  expected.pt_ID = 4;
  expected.f_ID = -1;
  expected.PC = 50;
  expected.comm = "Ask for the quote";
  expected.s_Date = "3/1/2008";
  expected.d_Date = "3/20/2008";
  expected.comp_Date = "1/1/4501";
  expected.r_ID = 2;
  expected.v_Date = "3/2/2008 10:15:00 PM";
  expected.a_Date = "1/1/4501";
  expected.ft_Date = true;
  expected.c_Date = "2/28/2008";
  expected.stat = 1;
  expected.sen = true;
  expected.mod_Time = world.Text(tsk->LastModificationTime());
  EXPECT_EQ(entry, expected);
  // A parent that is given stays as it is in the pieces; the empty folder in piece 4 is the one
  // replaced.
  EXPECT_EQ(pieces[3], "4");
  EXPECT_EQ(pieces[4], "-1");

  EXPECT_TRUE(CarriesExactly(*tsk, kTaskItemProperties));
  EXPECT_EQ(PropertyValue(*tsk, "CVTaskID").ToDouble(), 12);
  EXPECT_EQ(PropertyValue(*tsk, "CVTaskParentID").ToDouble(), 4);
  EXPECT_EQ(PropertyValue(*tsk, "CVTaskFolderID").ToDouble(), -1);
  EXPECT_EQ(tsk->StartDate(), At(2008, 3, 1));
  EXPECT_EQ(tsk->DueDate(), At(2008, 3, 20));
  EXPECT_EQ(RecurrenceOf(*tsk), olRecursWeekly);
  EXPECT_EQ(tsk->Sensitivity(), 1);
  EXPECT_EQ(tsk->Status(), 1);

  EXPECT_EQ(world.store.TaskItems().size(), 1u);
  // Nothing may reach the calendar from this writer.
  EXPECT_TRUE(world.store.Appointments().empty());
}

INSTANTIATE_TEST_SUITE_P(NewAndLinkedItems, WriteTaskTable, ::testing::Bool());

// The writers' due-date rules differ on purpose: the full writer falls back to its base (the
// start, or now without one), the task-only writer to now, and to the none date without a due
// date. The routines' clock stands at 3/10/2008 2:30 PM.
TEST(WriterDueDates, FollowEachWritersRule) {
  const DateTime now = At(2008, 3, 10, 14, 30);
  const DateTime none = NoneDate();
  // The due date of the task item and the start of the appointment have columns of their own
  // because they part in one case: when the due date is the none date, the task item takes it over
  // while the appointment falls back to the start, 3/1/2008.
  struct Case {
    const char* what;
    const char* start;
    const char* due;
    DateTime fullWriterDue;
    DateTime appointmentStart;
    DateTime taskOnlyDue;
  };
  // For "due earlier" the base is 3/5 and 3/1 is not later, so the full writer gives 3/5 and the
  // task-only writer now. For "due today midnight" there is no start, so the base is now; 3/10
  // 0:00 lies before 14:30 and now is written. "2/31/2008" is no day in the calendar and counts as
  // no date.
  const Case cases[] = {
      {"due later", "3/1/2008", "3/20/2008", At(2008, 3, 20), At(2008, 3, 20), At(2008, 3, 20)},
      {"due earlier", "3/5/2008", "3/1/2008", At(2008, 3, 5), At(2008, 3, 5), now},
      {"due equal", "3/5/2008", "3/5/2008", At(2008, 3, 5), At(2008, 3, 5), now},
      {"due one minute later", "3/5/2008 9:00", "3/5/2008 9:01", At(2008, 3, 5, 9, 1),
       At(2008, 3, 5, 9, 1), At(2008, 3, 5, 9, 1)},
      {"start no date, due past", "", "3/1/2008", now, now, now},
      {"start no date, due today midnight", "soon", "3/10/2008", now, now, now},
      {"start no date, due ahead", "", "4/1/2008", At(2008, 4, 1), At(2008, 4, 1), At(2008, 4, 1)},
      {"due the none date", "3/1/2008", "01/01/4501", none, At(2008, 3, 1), none},
      {"due no date", "3/1/2008", "", At(2008, 3, 1), At(2008, 3, 1), none},
      {"due no real day", "3/1/2008", "2/31/2008", At(2008, 3, 1), At(2008, 3, 1), none},
      {"neither a date", "", "", now, now, none},
      // "No start" comes back from the result string as the none date: it is no start either.
      {"start the none date, due ahead", "1/1/4501", "4/1/2008", At(2008, 4, 1), At(2008, 4, 1),
       At(2008, 4, 1)},
      {"start the none date, due past", "01/01/4501", "3/1/2008", now, now, now},
      {"start the none date, no due", "1/1/4501", "", now, now, none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RoutineWorld world;
    HostTask host;
    host.s_Date = c.start;
    host.d_Date = c.due;
    // Both writers below read the same pieces, so their results differ by rule and not by input.
    auto pieces = PiecesOf({host});

    auto tsk = world.NewTask();
    auto appt = world.NewAppointment();
    sTask full;
    world.routines.WriteTaskAndAppointment(*appt, *tsk, pieces, 0, full);
    EXPECT_EQ(tsk->DueDate(), c.fullWriterDue);
    EXPECT_EQ(appt->Start(), c.appointmentStart);
    EXPECT_TRUE(appt->AllDayEvent());
    // The full writer's record follows the appointment's start, not the task item's due date. In
    // the none-date case it shows 3/1/2008 although the task item has no due date.
    EXPECT_EQ(full.d_Date, world.Text(c.appointmentStart));

    // A separate item, so nothing the full writer set can stand in for what this writer should
    // set.
    auto alone = world.NewTask();
    sTask taskOnly;
    world.routines.WriteTask(*alone, taskOnly, 0, pieces);
    EXPECT_EQ(alone->DueDate(), c.taskOnlyDue);
    EXPECT_EQ(taskOnly.d_Date, world.Text(c.taskOnlyDue));
  }
}

// Items that recurred before by a kind the host has no code for: every case must replace or
// remove that pattern.
TEST(WriterRecurrence, HostCodesGiveTheirPatternsOnBothItems) {
  for (const RecurrenceCase& c : kHostRecurrences) {
    SCOPED_TRACE(c.text);
    RoutineWorld world;
    HostTask host;
    // Only the code is given; the dates a pattern needs are HostTask's defaults.
    host.r_ID = c.text;
    auto pieces = PiecesOf({host});
    auto tsk = world.NewTask();
    auto appt = world.NewAppointment();
    tsk->GetRecurrencePattern()->SetRecurrenceType(olRecursMonthNth);
    appt->GetRecurrencePattern()->SetRecurrenceType(olRecursMonthNth);

    sTask full;
    world.routines.WriteTaskAndAppointment(*appt, *tsk, pieces, 0, full);
    // The record, the task item and the appointment must agree on each code, so a pattern set on
    // just one item fails here.
    EXPECT_EQ(full.r_ID, c.rId);
    EXPECT_EQ(RecurrenceOf(*tsk), c.type);
    EXPECT_EQ(RecurrenceOf(*appt), c.type);

    auto alone = world.NewTask();
    alone->GetRecurrencePattern()->SetRecurrenceType(olRecursMonthNth);
    sTask taskOnly;
    world.routines.WriteTask(*alone, taskOnly, 0, pieces);
    EXPECT_EQ(taskOnly.r_ID, c.rId);
    EXPECT_EQ(RecurrenceOf(*alone), c.type);
  }
}

// A daily recurrence needs a start and a due date that are not the none date, as read back. The
// none date is recognised as a value, whether the locale renders it "1/1/4501" or "01/01/4501".
TEST(WriterRecurrence, NoneDatesDecideWhetherAPatternIsSet) {
  // The codes differ where the due date is missing: the full writer tests the date its appointment
  // stands on, the task-only writer the task item's own due date.
  struct Case {
    const char* what;
    const char* start;
    const char* due;
    std::int16_t fullWriterRId;
    std::int16_t taskOnlyRId;
  };
  // Year-first texts are used because both locales read them as the same day. For "due no date"
  // the appointment stands on 2008-03-01, a real date, so the full writer sets the daily pattern;
  // the task-only writer reads back the none date and gives -1.
  const Case cases[] = {
      {"both dates", "2008-03-01", "2008-03-20", 1, 1},
      {"start no date", "", "2008-04-01", -1, -1},
      // The appointment then stands on the start date, which is real.
      {"due the none date", "2008-03-01", "01/01/4501", 1, -1},
      {"due no date", "2008-03-01", "", 1, -1},
      {"neither a date", "", "", -1, -1},
  };
  for (const char* localeName : {"en_US", "en_GB"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(localeName) + ": " + c.what);
      RoutineWorld world(localeName);
      HostTask host;
      host.s_Date = c.start;
      host.d_Date = c.due;
      host.r_ID = "1";
      auto pieces = PiecesOf({host});

      auto tsk = world.NewTask();
      auto appt = world.NewAppointment();
      sTask full;
      world.routines.WriteTaskAndAppointment(*appt, *tsk, pieces, 0, full);
      EXPECT_EQ(full.r_ID, c.fullWriterRId);
      // RecurrenceOf gives -1 for an item that does not recur. The task item follows the same code
      // as the appointment, even where its own due date is the none date.
      const int fullType = c.fullWriterRId == 1 ? olRecursDaily : -1;
      EXPECT_EQ(RecurrenceOf(*tsk), fullType);
      EXPECT_EQ(RecurrenceOf(*appt), fullType);

      auto alone = world.NewTask();
      sTask taskOnly;
      world.routines.WriteTask(*alone, taskOnly, 0, pieces);
      EXPECT_EQ(taskOnly.r_ID, c.taskOnlyRId);
      EXPECT_EQ(RecurrenceOf(*alone), c.taskOnlyRId == 1 ? olRecursDaily : -1);
    }
  }
}

TEST(WriteTaskAndAppointmentOrder, AnOldPatternIsClearedBeforeTheAppointmentMoves) {
  RoutineWorld world;
  auto tsk = world.NewTask();
  auto appt = world.NewAppointment();
  // The pattern has to be there beforehand, or its absence at the end would say nothing about the
  // order.
  appt->GetRecurrencePattern()->SetRecurrenceType(olRecursWeekly);
  auto pieces = PiecesOf({HostTask{}});
  // Stopping the writer at this call freezes the appointment as it was just before the move.
  world.store.FailOn("AppointmentItem.SetStart", "boom");

  sTask entry;
  EXPECT_EQ(
      DescriptionOf([&] { world.routines.WriteTaskAndAppointment(*appt, *tsk, pieces, 0, entry); }),
      "boom");
  // Already gone when SetStart failed, so the clearing came first. Swapping the two steps in the
  // writer breaks this check.
  EXPECT_FALSE(appt->IsRecurring());
}

// A failure ends the writer where it happens: nothing is saved before the save step, the record
// keeps what was filled, and the none identity already stored in the pieces stays.
TEST(WriterFailures, LeaveTheRecordFilledUpToTheFailingStep) {
  HostTask host = BusyHostTask();
  // Filled by a run without failures; the cases below take their expected fields from it. The run
  // has a world of its own, so nothing it saved is left in the stores that follow.
  sTask full;
  {
    RoutineWorld world;
    auto tsk = world.NewTask();
    auto appt = world.NewAppointment();
    auto pieces = PiecesOf({host});
    world.routines.WriteTaskAndAppointment(*appt, *tsk, pieces, 0, full);
  }
  struct Case {
    const char* member;
    // How many calls of the member succeed before one fails: 2 lets two pass and stops the third.
    int skip;
    std::initializer_list<std::string_view> filled;
    bool pieceReplaced;
    bool taskSaved;
    bool appointmentSaved;
  };
  // The cases follow the writer from its first step to its last, and the fields filled grow with
  // them. If the first Add fails, not even t_ID is in the record, so a field is filled after its
  // value has been stored. The lists for the two saves are the same and leave out mod_Time: even
  // with the task item saved, the time is not read until the appointment is saved too.
  const Case cases[] = {
      {"UserProperties.Add", 0, {}, false, false, false},
      // The third Add is the task item's CVTaskParentID, after the replacement.
      {"UserProperties.Add", 2, {"t_ID", "title", "p_ID"}, true, false, false},
      {"UserProperty.Value", 1, {"t_ID", "title", "p_ID"}, true, false, false},
      {"AppointmentItem.SetStart",
       0,
       {"t_ID", "title", "p_ID", "pt_ID", "f_ID", "PC", "comm", "s_Date"},
       true,
       false,
       false},
      {"TaskItem.SetDateCompleted",
       0,
       {"t_ID", "title", "p_ID", "pt_ID", "f_ID", "PC", "comm", "s_Date", "d_Date"},
       true,
       false,
       false},
      {"RecurrencePattern.SetRecurrenceType",
       0,
       {"t_ID", "title", "p_ID", "pt_ID", "f_ID", "PC", "comm", "s_Date", "d_Date", "comp_Date"},
       true,
       false,
       false},
      {"AppointmentItem.SetSensitivity",
       0,
       {"t_ID", "title", "p_ID", "pt_ID", "f_ID", "PC", "comm", "s_Date", "d_Date", "comp_Date",
        "r_ID", "v_Date", "a_Date", "ft_Date", "c_Date", "stat"},
       true,
       false,
       false},
      {"TaskItem.Save",
       0,
       {"t_ID", "title", "p_ID", "pt_ID", "f_ID", "PC", "comm", "s_Date", "d_Date", "comp_Date",
        "r_ID", "v_Date", "a_Date", "ft_Date", "c_Date", "stat", "sen"},
       true,
       false,
       false},
      {"AppointmentItem.Save",
       0,
       {"t_ID", "title", "p_ID", "pt_ID", "f_ID", "PC", "comm", "s_Date", "d_Date", "comp_Date",
        "r_ID", "v_Date", "a_Date", "ft_Date", "c_Date", "stat", "sen"},
       true,
       true,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.member) + " after " + std::to_string(c.skip));
    RoutineWorld world;
    auto tsk = world.NewTask();
    auto appt = world.NewAppointment();
    auto pieces = PiecesOf({host});
    // Set up after the items and pieces are made, so that the calls counted are the writer's own.
    world.store.FailOn(c.member, "boom", 1, c.skip);
    sTask entry;
    EXPECT_EQ(DescriptionOf(
                  [&] { world.routines.WriteTaskAndAppointment(*appt, *tsk, pieces, 0, entry); }),
              "boom");
    // Compares the whole record, so a field filled too early fails just as one left out does.
    EXPECT_EQ(entry, Filled(full, c.filled));
    // Before the replacement the piece still holds the host's empty text; afterwards it keeps
    // "-1", as a failure does not undo it.
    EXPECT_EQ(pieces[3], c.pieceReplaced ? "-1" : "");
    EXPECT_EQ(world.Saved(*tsk), c.taskSaved);
    EXPECT_EQ(world.Saved(*appt), c.appointmentSaved);
  }
}

// The order is the reverse of the full writer's, where s_Date is already filled when the
// appointment's SetStart fails and d_Date is not. Here a failing SetStartDate leaves d_Date filled
// and s_Date empty.
TEST(WriterFailures, TheTaskOnlyWriterFillsTheDueDateBeforeTheStartDate) {
  HostTask host = BusyHostTask();
  // The complete record to pick from, made by the same writer, as the full writer's dates could
  // differ.
  sTask full;
  {
    RoutineWorld world;
    auto tsk = world.NewTask();
    auto pieces = PiecesOf({host});
    world.routines.WriteTask(*tsk, full, 0, pieces);
  }
  struct Case {
    const char* member;
    std::initializer_list<std::string_view> filled;
  };
  // Fields are named in the order they are filled, d_Date before s_Date. At SetStatus everything
  // up to c_Date is in; at the save only mod_Time is missing.
  const Case cases[] = {
      {"TaskItem.SetStartDate", {"t_ID", "title", "p_ID", "pt_ID", "f_ID", "PC", "comm", "d_Date"}},
      {"TaskItem.SetStatus",
       {"t_ID", "title", "p_ID", "pt_ID", "f_ID", "PC", "comm", "d_Date", "s_Date", "comp_Date",
        "r_ID", "v_Date", "a_Date", "ft_Date", "c_Date"}},
      {"TaskItem.Save",
       {"t_ID", "title", "p_ID", "pt_ID", "f_ID", "PC", "comm", "d_Date", "s_Date", "comp_Date",
        "r_ID", "v_Date", "a_Date", "ft_Date", "c_Date", "stat", "sen"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.member);
    RoutineWorld world;
    auto tsk = world.NewTask();
    auto pieces = PiecesOf({host});
    // Without a skip count the first call of the member fails.
    world.store.FailOn(c.member, "boom");
    sTask entry;
    EXPECT_EQ(DescriptionOf([&] { world.routines.WriteTask(*tsk, entry, 0, pieces); }), "boom");
    EXPECT_EQ(entry, Filled(full, c.filled));
    EXPECT_FALSE(world.Saved(*tsk));
    // The store lists a task item only once it is saved, so a failed run must leave the list empty
    // although the item itself was changed.
    EXPECT_TRUE(world.store.TaskItems().empty());
  }
}

}  // namespace
}  // namespace ferrymark::outlook
