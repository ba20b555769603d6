/*
 * Runs the routines that copy between an appointment and a task item, and the one that only reads
 * a task item, and compares the record they fill, both items and the order of saves.
 * LinkAppointment and LinkTask build the sources, while AppointmentRecord and TaskRecord give the
 * records expected from them, so a value changed in one must be changed in its partner.
 * RoutineWorld supplies the items, the store and the routines. Save sequence numbers show whether
 * an item was saved again and which one was saved first.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "ferrymark/outlook/linked_properties.h"
#include "routine_world.h"

namespace ferrymark::outlook {
namespace {

using exchange::sTask;

// Hour and minute default to midnight, which makes a plain date; the records show such dates
// without a time.
DateTime At(int y, int mo, int d, int h = 0, int mi = 0) {
  return DateTime::At(y, mo, d, h, mi);
}

// The values an item linked in an earlier pass carries, as the store holds them. `without`
// names properties the item lacks.
struct LinkedValues {
  // The numbers are held as doubles here but are put as olInteger properties below.
  double taskId = 12;
  double parentId = -1;
  double folderId = 3;
  Variant viewed = At(2008, 3, 2);
  Variant assigned = At(2008, 3, 3, 10, 0);
  bool firmTarget = true;
  Variant created = At(2008, 2, 28);
};

using Without = std::initializer_list<std::string_view>;

// Names are compared exactly. A name in the list that matches no property is simply ignored, and
// the item then carries everything.
bool Lacks(Without without, std::string_view name) {
  return std::find(without.begin(), without.end(), name) != without.end();
}

// Sets the seven properties that both kinds of item share. Nothing is saved here, so the caller
// has to call Save once the item is complete.
void LinkProperties(OutlookItem& item, const LinkedValues& v, Without without) {
  const auto put = [&](std::string_view name, int type, const Variant& value) {
    if (!Lacks(without, name)) SetUserProperty(item, name, type, value);
  };
  put("CVTaskID", olInteger, v.taskId);
  put("CVTaskParentID", olInteger, v.parentId);
  put("CVTaskFolderID", olInteger, v.folderId);
  put("CVViewedDate", olDateTime, v.viewed);
  put("CVAssignedDate", olDateTime, v.assigned);
  put("CVFirmTargetDate", olYesNo, v.firmTarget);
  put("CVCreatedDate", olDateTime, v.created);
}

// An appointment the user moved in the calendar: weekly, 3/20/2008 at 9:30, with the task
// fields it has no member for in its own properties.
void LinkAppointment(AppointmentItem& appt, Without without = {}) {
  appt.SetSubject("Meet supplier");
  appt.SetImportance(2);
  appt.SetBody("Bring the quote");
  appt.SetStart(At(2008, 3, 20, 9, 30));
  appt.SetAllDayEvent(false);
  appt.SetSensitivity(2);
  // Asking for the pattern is what makes the item recurring, so there is no separate switch to
  // set.
  appt.GetRecurrencePattern()->SetRecurrenceType(olRecursWeekly);
  LinkProperties(appt, LinkedValues{}, without);
  const auto put = [&](std::string_view name, int type, const Variant& value) {
    if (!Lacks(without, name)) SetUserProperty(appt, name, type, value);
  };
  // These four join the seven shared ones, so a fully linked appointment carries eleven
  // properties.
  put("CVPercentComplete", olInteger, 40);
  put("CVStartDate", olDateTime, At(2008, 3, 1));
  put("CVDateCompleted", olDateTime, At(2008, 3, 4));
  put("CVTaskStatus", olInteger, 3);
  // Gives the item a save sequence number, the baseline for checking later whether a copy saved it
  // again.
  appt.Save();
}

// The record expected from LinkAppointment. Importance 2 becomes p_ID, the weekly recurrence
// becomes r_ID 2, and sensitivity 2 becomes a true sen. The start at 9:30 becomes the due date
// with its time. mod_Time stays empty because the store sets it on saving; tests that need it take
// it from the item.
sTask AppointmentRecord() {
  sTask r;
  r.t_ID = 12;
  r.title = "Meet supplier";
  r.p_ID = 2;
  r.pt_ID = -1;
  r.f_ID = 3;
  r.PC = 40;
  r.comm = "Bring the quote";
  r.s_Date = "3/1/2008";
  r.d_Date = "3/20/2008 9:30:00 AM";
  r.comp_Date = "3/4/2008";
  r.r_ID = 2;
  r.v_Date = "3/2/2008";
  r.a_Date = "3/3/2008 10:00:00 AM";
  r.ft_Date = true;
  r.c_Date = "2/28/2008";
  r.stat = 3;
  r.sen = true;
  return r;
}

// A task item the user changed: yearly, due 3/20/2008, without completion date.
void LinkTask(TaskItem& tsk, Without without = {}) {
  tsk.SetSubject("Ship parts");
  tsk.SetImportance(0);
  tsk.SetBody("Two crates");
  tsk.SetPercentComplete(25);
  tsk.SetStartDate(At(2008, 3, 1));
  tsk.SetDueDate(At(2008, 3, 20));
  // The none date is a real value, 1/1/4501, and travels through the copy like any other date.
  tsk.SetDateCompleted(NoneDate());
  tsk.SetStatus(2);
  tsk.SetSensitivity(0);
  tsk.GetRecurrencePattern()->SetRecurrenceType(olRecursYearly);
  // Differs from the defaults in parent, folder, assigned date and flag, so the values of the two
  // sources cannot be mistaken for each other.
  LinkedValues values;
  values.parentId = 7;
  values.folderId = -1;
  values.assigned = NoneDate();
  values.firmTarget = false;
  LinkProperties(tsk, values, without);
  tsk.Save();
}

// The record expected from LinkTask: a yearly recurrence is r_ID 4, sensitivity 0 is a false sen,
// and the missing completion date is the text "1/1/4501". As above, mod_Time is left for the test
// to fill in.
sTask TaskRecord() {
  sTask r;
  r.t_ID = 12;
  r.title = "Ship parts";
  r.p_ID = 0;
  r.pt_ID = 7;
  r.f_ID = -1;
  r.PC = 25;
  r.comm = "Two crates";
  r.s_Date = "3/1/2008";
  r.d_Date = "3/20/2008";
  r.comp_Date = "1/1/4501";
  r.r_ID = 4;
  r.v_Date = "3/2/2008";
  r.a_Date = "1/1/4501";
  r.ft_Date = false;
  r.c_Date = "2/28/2008";
  r.stat = 2;
  r.sen = false;
  return r;
}

// The copy routines read the same seven properties at the same places in their order.
struct MissingSource {
  const char* property;
  // The record's fields already set when the routine reaches the missing property; the others must
  // still have their initial values.
  std::initializer_list<std::string_view> filledBefore;
};
// The table fixes the order in which the routines work. Without CVViewedDate, for example, eleven
// fields are filled, from t_ID to r_ID, and v_Date and those after it are not. Moving a read in a
// routine means changing the rows here.
const MissingSource kMissingSources[] = {
    {"CVTaskID", {}},
    {"CVTaskParentID", {"t_ID", "title", "p_ID"}},
    {"CVTaskFolderID", {"t_ID", "title", "p_ID", "pt_ID"}},
    {"CVViewedDate",
     {"t_ID", "title", "p_ID", "pt_ID", "f_ID", "PC", "comm", "s_Date", "d_Date", "comp_Date",
      "r_ID"}},
    {"CVAssignedDate",
     {"t_ID", "title", "p_ID", "pt_ID", "f_ID", "PC", "comm", "s_Date", "d_Date", "comp_Date",
      "r_ID", "v_Date"}},
    {"CVFirmTargetDate",
     {"t_ID", "title", "p_ID", "pt_ID", "f_ID", "PC", "comm", "s_Date", "d_Date", "comp_Date",
      "r_ID", "v_Date", "a_Date"}},
    {"CVCreatedDate",
     {"t_ID", "title", "p_ID", "pt_ID", "f_ID", "PC", "comm", "s_Date", "d_Date", "comp_Date",
      "r_ID", "v_Date", "a_Date", "ft_Date"}},
};

// The target is new, or (parameter true) linked before and carrying every property.
class CopyTable : public ::testing::TestWithParam<bool> {
 protected:
  // Declared before the items because members are initialized in order and both items are made by
  // the world.
  RoutineWorld world;
  std::shared_ptr<TaskItem> tsk = world.NewTask();
  std::shared_ptr<AppointmentItem> appt = world.NewAppointment();
};

TEST_P(CopyTable, CopyAppointmentToTaskCarriesTheAppointmentIntoTheTaskItem) {
  // A target linked before starts with other values and a daily recurrence, all of which the copy
  // has to replace.
  if (GetParam()) {
    GiveProperties(*tsk, kTaskItemProperties);
    tsk->GetRecurrencePattern()->SetRecurrenceType(olRecursDaily);
  }
  LinkAppointment(*appt);
  // Taken after LinkAppointment has saved, so any further save by the copy would change it.
  const auto appointmentSaved = world.store.SaveSequence(*appt);
  sTask entry;
  world.routines.CopyAppointmentToTask(*appt, *tsk, entry);

  sTask expected = AppointmentRecord();
  // Read after the copy, yet still the time of the first save, since the appointment is not saved
  // again with changes.
  expected.mod_Time = world.Text(appt->LastModificationTime());
  EXPECT_EQ(entry, expected);

  // Exactly the task item's own set: percent, start, completion and status have members there and
  // must not appear as properties too.
  EXPECT_TRUE(CarriesExactly(*tsk, kTaskItemProperties));
  EXPECT_EQ(PropertyValue(*tsk, "CVTaskID").ToDouble(), 12);
  EXPECT_EQ(PropertyValue(*tsk, "CVTaskParentID").ToDouble(), -1);
  EXPECT_EQ(PropertyValue(*tsk, "CVTaskFolderID").ToDouble(), 3);
  EXPECT_EQ(PropertyValue(*tsk, "CVViewedDate").ToDate(world.locale), At(2008, 3, 2));
  EXPECT_EQ(PropertyValue(*tsk, "CVAssignedDate").ToDate(world.locale), At(2008, 3, 3, 10, 0));
  EXPECT_TRUE(PropertyValue(*tsk, "CVFirmTargetDate").ToBool());
  EXPECT_EQ(PropertyValue(*tsk, "CVCreatedDate").ToDate(world.locale), At(2008, 2, 28));
  EXPECT_EQ(tsk->Subject(), "Meet supplier");
  EXPECT_EQ(tsk->Importance(), 2);
  EXPECT_EQ(tsk->PercentComplete(), 40);
  EXPECT_EQ(tsk->Body(), "Bring the quote");
  EXPECT_EQ(tsk->StartDate(), At(2008, 3, 1));
  // The due date takes the appointment's start together with its time of day.
  EXPECT_EQ(tsk->DueDate(), At(2008, 3, 20, 9, 30));
  EXPECT_EQ(tsk->DateCompleted(), At(2008, 3, 4));
  EXPECT_EQ(RecurrenceOf(*tsk), olRecursWeekly);
  EXPECT_EQ(tsk->Status(), 3);
  EXPECT_EQ(tsk->Sensitivity(), 2);

  EXPECT_TRUE(CarriesExactly(*appt, kAppointmentProperties));
  EXPECT_EQ(RecurrenceOf(*appt), olRecursWeekly);
  // Saved unchanged after the task item, it keeps its time.
  EXPECT_EQ(world.store.SaveSequence(*appt), appointmentSaved);
  // The appointment is the newer side: the record keeps its time, not the task item's.
  EXPECT_NE(entry.mod_Time, world.Text(tsk->LastModificationTime()));
}

// The reverse direction. Percent, dates and status have no member in an appointment, so they move
// into its properties, and the due date becomes the start of an all-day event.
TEST_P(CopyTable, CopyTaskToAppointmentCarriesTheTaskItemIntoAnAllDayAppointment) {
  if (GetParam()) {
    GiveProperties(*appt, kAppointmentProperties);
    // A timed, monthly appointment as the target, so that leftovers of its time or recurrence
    // would be noticed.
    appt->SetStart(At(2008, 3, 7, 15, 0));
    appt->SetAllDayEvent(false);
    appt->GetRecurrencePattern()->SetRecurrenceType(olRecursMonthly);
  }
  LinkTask(*tsk);
  sTask entry;
  world.routines.CopyTaskToAppointment(*appt, *tsk, entry);

  sTask expected = TaskRecord();
  expected.mod_Time = world.Text(tsk->LastModificationTime());
  EXPECT_EQ(entry, expected);

  EXPECT_TRUE(CarriesExactly(*appt, kAppointmentProperties));
  EXPECT_EQ(PropertyValue(*appt, "CVTaskID").ToDouble(), 12);
  EXPECT_EQ(PropertyValue(*appt, "CVTaskParentID").ToDouble(), 7);
  EXPECT_EQ(PropertyValue(*appt, "CVTaskFolderID").ToDouble(), -1);
  EXPECT_EQ(PropertyValue(*appt, "CVPercentComplete").ToDouble(), 25);
  EXPECT_EQ(PropertyValue(*appt, "CVStartDate").ToDate(world.locale), At(2008, 3, 1));
  // The missing completion date is stored as the none date rather than left out, which keeps the
  // set of properties complete.
  EXPECT_EQ(PropertyValue(*appt, "CVDateCompleted").ToDate(world.locale), NoneDate());
  EXPECT_EQ(PropertyValue(*appt, "CVViewedDate").ToDate(world.locale), At(2008, 3, 2));
  EXPECT_EQ(PropertyValue(*appt, "CVAssignedDate").ToDate(world.locale), NoneDate());
  EXPECT_FALSE(PropertyValue(*appt, "CVFirmTargetDate").ToBool());
  EXPECT_EQ(PropertyValue(*appt, "CVCreatedDate").ToDate(world.locale), At(2008, 2, 28));
  EXPECT_EQ(PropertyValue(*appt, "CVTaskStatus").ToDouble(), 2);
  EXPECT_EQ(appt->Subject(), "Ship parts");
  EXPECT_EQ(appt->Importance(), 0);
  EXPECT_EQ(appt->Body(), "Two crates");
  EXPECT_EQ(appt->Start(), At(2008, 3, 20));
  EXPECT_TRUE(appt->AllDayEvent());
  EXPECT_EQ(RecurrenceOf(*appt), olRecursYearly);
  EXPECT_EQ(appt->Sensitivity(), 0);

  EXPECT_TRUE(CarriesExactly(*tsk, kTaskItemProperties));
  // Saving a new or an already linked appointment leaves one in the store and adds no second.
  EXPECT_EQ(world.store.Appointments().size(), 1u);
  // The task item is saved before the appointment, though it is the source. The record keeps the
  // task item's time, as the next check confirms.
  EXPECT_LT(world.store.SaveSequence(*tsk), world.store.SaveSequence(*appt));
  EXPECT_NE(entry.mod_Time, world.Text(appt->LastModificationTime()));
}

INSTANTIATE_TEST_SUITE_P(NewAndLinkedTargets, CopyTable, ::testing::Bool());

// Percent, completion and status live only in the appointment's properties; one it lacks reads
// as nothing yet and is added with that value, so that both sides agree afterwards.
TEST(CopyAppointmentToTaskTest, CompletesTheAppointmentsMissingTaskFields) {
  RoutineWorld world;
  auto tsk = world.NewTask();
  auto appt = world.NewAppointment();
  LinkAppointment(*appt, {"CVPercentComplete", "CVDateCompleted", "CVTaskStatus"});
  const auto linkSave = world.store.SaveSequence(*appt);

  sTask entry;
  world.routines.CopyAppointmentToTask(*appt, *tsk, entry);
  EXPECT_EQ(entry.PC, 0);
  // An absent property gives two-digit month and day, "01/01/4501", whereas a none date that is
  // really stored reads "1/1/4501". Code comparing these texts has to expect both forms.
  EXPECT_EQ(entry.comp_Date, "01/01/4501");
  EXPECT_EQ(entry.stat, 0);
  EXPECT_EQ(tsk->PercentComplete(), 0);
  EXPECT_EQ(tsk->DateCompleted(), NoneDate());
  EXPECT_EQ(tsk->Status(), 0);
  EXPECT_TRUE(CarriesExactly(*appt, kAppointmentProperties));
  EXPECT_EQ(PropertyValue(*appt, "CVPercentComplete").ToDouble(), 0);
  EXPECT_EQ(PropertyValue(*appt, "CVDateCompleted").ToDate(world.locale), NoneDate());
  EXPECT_EQ(PropertyValue(*appt, "CVTaskStatus").ToDouble(), 0);
  // Adding the three properties changed the appointment, so this time it is saved again, unlike a
  // fully linked one.
  EXPECT_GT(world.store.SaveSequence(*appt), linkSave);
}

// The start date is the exception among the appointment's own four properties: it is read as the
// none date, but the appointment is left without it.
TEST(CopyAppointmentToTaskTest, AMissingStartDateIsTheNoneDateAndIsNotAdded) {
  RoutineWorld world;
  auto tsk = world.NewTask();
  auto appt = world.NewAppointment();
  LinkAppointment(*appt, {"CVStartDate"});
  sTask entry;
  world.routines.CopyAppointmentToTask(*appt, *tsk, entry);
  EXPECT_EQ(entry.s_Date, "01/01/4501");
  EXPECT_EQ(tsk->StartDate(), NoneDate());
  EXPECT_FALSE(appt->UserProperties()->Find("CVStartDate"));
  // Eleven properties less the start date. A count of 11 would mean that the copy had added it.
  EXPECT_EQ(appt->UserProperties()->Count(), 10);
}

TEST(CopyAppointmentToTaskTest, APercentIsTheLeadingNumberOfItsText) {
  RoutineWorld world;
  auto tsk = world.NewTask();
  auto appt = world.NewAppointment();
  LinkAppointment(*appt);
  // Replaces the 40 set by LinkAppointment and is not saved. The copy reads the item object as it
  // stands, so the new value counts.
  SetUserProperty(*appt, "CVPercentComplete", olInteger, 50);
  sTask entry;
  world.routines.CopyAppointmentToTask(*appt, *tsk, entry);
  EXPECT_EQ(entry.PC, 50);
  EXPECT_EQ(tsk->PercentComplete(), 50);
}

struct CopiedRecurrence {
  int sourceType;  // -1: the source does not recur
  // The code in the record: 1 to 4 for daily to yearly, and -1 for none.
  std::int16_t rId;
  int targetType;  // -1: the target ends without recurrence
  // False where the source ends without recurrence: it had none, or its kind has no code and is
  // cleared from the source too.
  bool sourceKeeps;
};
// The two Nth kinds have no code in the record. They are treated as no recurrence, so source and
// target both end without one.
const CopiedRecurrence kCopiedRecurrences[] = {
    {-1, -1, -1, false},
    {olRecursDaily, 1, olRecursDaily, true},
    {olRecursWeekly, 2, olRecursWeekly, true},
    {olRecursMonthly, 3, olRecursMonthly, true},
    {olRecursYearly, 4, olRecursYearly, true},
    {olRecursMonthNth, -1, -1, false},
    {olRecursYearNth, -1, -1, false},
};

// Each row gets its own world, so no item or recurrence is carried over to the next one.
TEST(CopyRecurrenceTest, OnlyTheTypeTravelsFromTheAppointment) {
  for (const CopiedRecurrence& c : kCopiedRecurrences) {
    SCOPED_TRACE(c.sourceType);
    RoutineWorld world;
    auto tsk = world.NewTask();
    auto appt = world.NewAppointment();
    LinkAppointment(*appt);
    if (c.sourceType == -1) {
      appt->ClearRecurrencePattern();
    } else {
      appt->GetRecurrencePattern()->SetRecurrenceType(c.sourceType);
    }
    // The target starts as monthly, so a source without a usable recurrence has to clear it
    // actively and not just leave it alone.
    tsk->GetRecurrencePattern()->SetRecurrenceType(olRecursMonthly);
    sTask entry;
    world.routines.CopyAppointmentToTask(*appt, *tsk, entry);
    EXPECT_EQ(entry.r_ID, c.rId);
    EXPECT_EQ(RecurrenceOf(*tsk), c.targetType);
    EXPECT_EQ(RecurrenceOf(*appt), c.sourceKeeps ? c.sourceType : -1);
    // The target is saved in each case, also when its recurrence was only removed.
    EXPECT_TRUE(world.Saved(*tsk));
  }
}

// The same table in the other direction, with a task item as the source and a monthly appointment
// as the target.
TEST(CopyRecurrenceTest, OnlyTheTypeTravelsFromTheTaskItem) {
  for (const CopiedRecurrence& c : kCopiedRecurrences) {
    SCOPED_TRACE(c.sourceType);
    RoutineWorld world;
    auto tsk = world.NewTask();
    auto appt = world.NewAppointment();
    LinkTask(*tsk);
    if (c.sourceType == -1) {
      tsk->ClearRecurrencePattern();
    } else {
      tsk->GetRecurrencePattern()->SetRecurrenceType(c.sourceType);
    }
    appt->GetRecurrencePattern()->SetRecurrenceType(olRecursMonthly);
    sTask entry;
    world.routines.CopyTaskToAppointment(*appt, *tsk, entry);
    EXPECT_EQ(entry.r_ID, c.rId);
    EXPECT_EQ(RecurrenceOf(*appt), c.targetType);
    EXPECT_EQ(RecurrenceOf(*tsk), c.sourceKeeps ? c.sourceType : -1);
    EXPECT_TRUE(world.Saved(*appt));
  }
}

TEST(CopyTaskToAppointmentTest, ATaskWithoutStartDateGivesTheNoneDate) {
  RoutineWorld world;
  auto tsk = world.NewTask();
  auto appt = world.NewAppointment();
  LinkTask(*tsk);
  tsk->SetStartDate(NoneDate());
  sTask entry;
  world.routines.CopyTaskToAppointment(*appt, *tsk, entry);
  // The none date is stored in the item here, so it appears in the short form, not in the
  // two-digit form of an absent property.
  EXPECT_EQ(entry.s_Date, "1/1/4501");
  EXPECT_EQ(PropertyValue(*appt, "CVStartDate").ToDate(world.locale), NoneDate());
}

// A property the source lacks ends the copy at its step: nothing is saved, and the record
// keeps what was filled before.
TEST(CopyFailures, AMissingSourcePropertyStopsTheCopyAtItsStep) {
  // Each row is tried in both directions, each in a world of its own, so that a stopped copy
  // cannot affect the next check.
  for (const MissingSource& c : kMissingSources) {
    SCOPED_TRACE(c.property);
    {
      RoutineWorld world;
      auto tsk = world.NewTask();
      auto appt = world.NewAppointment();
      LinkAppointment(*appt, {c.property});
      const auto appointmentSaved = world.store.SaveSequence(*appt);
      sTask entry;
      // DescriptionOf gives "(no error)" when nothing was thrown. The test asks only that some
      // error came, not how it is worded.
      EXPECT_NE(DescriptionOf([&] { world.routines.CopyAppointmentToTask(*appt, *tsk, entry); }),
                "(no error)");
      // Filled keeps only the listed fields of the complete record. A field set too early or too
      // late makes the two differ.
      EXPECT_EQ(entry, Filled(AppointmentRecord(), c.filledBefore));
      EXPECT_FALSE(world.Saved(*tsk));
      EXPECT_EQ(world.store.SaveSequence(*appt), appointmentSaved);
    }
    {
      RoutineWorld world;
      auto tsk = world.NewTask();
      auto appt = world.NewAppointment();
      LinkTask(*tsk, {c.property});
      const auto taskSaved = world.store.SaveSequence(*tsk);
      sTask entry;
      EXPECT_NE(DescriptionOf([&] { world.routines.CopyTaskToAppointment(*appt, *tsk, entry); }),
                "(no error)");
      EXPECT_EQ(entry, Filled(TaskRecord(), c.filledBefore));
      // The source keeps its sequence number and the target was never saved, so a stopped copy
      // leaves the store as it was.
      EXPECT_EQ(world.store.SaveSequence(*tsk), taskSaved);
      EXPECT_FALSE(world.Saved(*appt));
    }
  }
}

// Reading is the copy's first half on its own: it fills the same record from the task item but has
// no target and saves nothing.
TEST(ReadTaskItemTest, ReadsEveryFieldAndSavesNothing) {
  RoutineWorld world;
  auto tsk = world.NewTask();
  LinkTask(*tsk);
  const auto saved = world.store.SaveSequence(*tsk);
  sTask entry;
  // A marker the routine must leave alone, because EntryID is not among the fields it fills.
  entry.EntryID = "untouched";
  world.routines.ReadTaskItem(*tsk, entry);

  sTask expected = TaskRecord();
  expected.mod_Time = world.Text(tsk->LastModificationTime());
  expected.EntryID = "untouched";
  EXPECT_EQ(entry, expected);
  EXPECT_EQ(world.store.SaveSequence(*tsk), saved);
  // Reading must not add properties to the item, so the seven shared ones remain.
  EXPECT_EQ(tsk->UserProperties()->Count(), 7);
}

TEST(ReadTaskItemTest, RecurrenceCodes) {
  for (const CopiedRecurrence& c : kCopiedRecurrences) {
    SCOPED_TRACE(c.sourceType);
    RoutineWorld world;
    auto tsk = world.NewTask();
    LinkTask(*tsk);
    if (c.sourceType == -1) {
      tsk->ClearRecurrencePattern();
    } else {
      tsk->GetRecurrencePattern()->SetRecurrenceType(c.sourceType);
    }
    // Saved after the recurrence was changed, so the number taken next is a baseline that only the
    // routine could move.
    tsk->Save();
    const auto saved = world.store.SaveSequence(*tsk);
    sTask entry;
    world.routines.ReadTaskItem(*tsk, entry);
    EXPECT_EQ(entry.r_ID, c.rId);
    // A kind the host cannot carry is dropped from the item object only.
    EXPECT_EQ(RecurrenceOf(*tsk), c.sourceKeeps ? c.sourceType : -1);
    EXPECT_EQ(world.store.SaveSequence(*tsk), saved);
  }
}

// Four sensitivity levels shrink to one flag: 0 gives false, while 1, 2 and 3 give true. The
// record therefore cannot say which of the three it was.
TEST(ReadTaskItemTest, SensitivityIsTrueForAnyValueButNormal) {
  for (int sensitivity : {0, 1, 2, 3}) {
    SCOPED_TRACE(sensitivity);
    RoutineWorld world;
    auto tsk = world.NewTask();
    LinkTask(*tsk);
    tsk->SetSensitivity(sensitivity);
    sTask entry;
    world.routines.ReadTaskItem(*tsk, entry);
    EXPECT_EQ(entry.sen, sensitivity != 0);
  }
}

// Uses the same table as the copies, so reading on its own must take the properties in the same
// order. The fields filled before the error stay in the record, and the caller gets it partly
// filled.
TEST(ReadTaskItemTest, AMissingPropertyFailsAfterTheFieldsBeforeIt) {
  for (const MissingSource& c : kMissingSources) {
    SCOPED_TRACE(c.property);
    RoutineWorld world;
    auto tsk = world.NewTask();
    LinkTask(*tsk, {c.property});
    sTask entry;
    EXPECT_NE(DescriptionOf([&] { world.routines.ReadTaskItem(*tsk, entry); }), "(no error)");
    EXPECT_EQ(entry, Filled(TaskRecord(), c.filledBefore));
  }
}

}  // namespace
}  // namespace ferrymark::outlook
