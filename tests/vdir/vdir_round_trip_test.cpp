/*
 * Saves items with awkward texts, dates, recurrences and user properties, then compares what a
 * second store object reads from the folder with what the first one held. The tables are combined
 * by index arithmetic instead of a full product, which keeps the number of items small. One test
 * parses the files with libical directly to see that no text became structure of its own, and the
 * last checks that items come back in the order of their first save. A session has to end before
 * its files are read.
 */
#include <gtest/gtest.h>

#include <functional>

#include "ferrymark/outlook/linked_properties.h"
#include "stores/ical/ical.h"
#include "vdir_fixture.h"

namespace ferrymark::stores::vdir::testing {
namespace {

using memory::ItemKind;
using namespace outlook;

// Texts that iCalendar escapes, that libical changes on its way through, or that try to break
// out of their property.
const std::vector<std::string> kTexts = {
    "Write report",
    "a,b;c\\d:e",
    "two\nlines",
    "cr\r\nlf",
    "  padded  ",
    "   ",
    "\t",
    "Gr\xc3\xbc\xc3\x9f"
    "e, \xe6\x97\xa5\xe6\x9c\xac",
    "x\r\nEND:VTODO\r\nBEGIN:VEVENT\r\nSUMMARY:injected",
    "say \"hi\" | pipe",
    "ends with a backslash\\",
    std::string("nul\0byte", 8),
    "",
    "\\n is no newline",
    "no UTF-8: \xff\xfe\xc3",
    std::string(200, 'w') + " long enough to be folded \xc3\xa9\xc3\xa9\xc3\xa9",
};

// The dates of one task; a row need not be in sensible order, as the one with a start in 4500 and
// a due date in 1601 shows. The completed date is the one also written in UTC, hence its rows at
// the clock changes and at the end of 9999, where adding five hours would give the year 10000.
struct TaskDates {
  DateTime start;
  DateTime due;
  DateTime completed;
};

// New York: 9 March 2008 02:30 does not exist, 2 November 2008 01:30 happens twice.
const std::vector<TaskDates> kTaskDates = {
    {NoneDate(), NoneDate(), NoneDate()},
    {DateTime::At(2008, 3, 1), DateTime::At(2008, 3, 5), NoneDate()},
    {DateTime::At(2008, 3, 1), DateTime::At(2008, 3, 5, 10, 15, 7),
     DateTime::At(2008, 3, 5, 18, 0, 0)},
    {DateTime::At(2008, 3, 9, 2, 30), DateTime::At(2008, 11, 2, 1, 30),
     DateTime::At(2008, 3, 9, 2, 30, 15)},
    {DateTime::At(4500, 12, 31, 23, 59, 59), DateTime::At(1601, 1, 1),
     DateTime::At(2008, 11, 2, 1, 30, 45)},
    {NoneDate(), DateTime::At(9999, 12, 30, 12), DateTime::At(3500, 6, 1, 10)},
    // Completed in the last hours of 9999, which have no UTC form (found by fuzzing).
    {DateTime::At(2008, 3, 1), NoneDate(), DateTime::At(9999, 12, 31, 23, 0, 1)},
};

// The empty entry leaves GetRecurrencePattern uncalled, so that item is saved without a pattern.
const std::vector<std::optional<int>> kRecurrences = {
    std::nullopt,     olRecursDaily,  olRecursWeekly, olRecursMonthly,
    olRecursMonthNth, olRecursYearly, olRecursYearNth};

void AddUserProperty(OutlookItem& item, std::string_view name, int type, const Variant& value) {
  item.UserProperties()->Add(name, type)->SetValue(value);
}

class RoundTripTest : public VdirTest {
 protected:
  // Saves the item at the clock's time, an hour and some seconds after the previous save.
  void SaveLater(OutlookItem& item) {
    // The clock moves before the save, so every item saved here gets a time of its own, and the
    // odd 7 seconds show whether seconds survive. From 10:15:00 the first save falls at 11:15:07.
    clock.Advance(3600 + 7);
    item.Save();
  }
};

TEST_F(RoundTripTest, EveryFieldAndUserPropertyReadsBackAsSaved) {
  auto store = NewStore();
  std::size_t updates = 0;
  {
    Session session(*store);
    for (std::size_t i = 0; i < kTexts.size(); ++i) {
      auto task = session.NewTask(kTexts[i]);
      // Shifted by three so that subject and body differ, which would show the two being mixed up.
      // The index wraps: with 16 texts, i = 15 takes text 2.
      task->SetBody(kTexts[(i + 3) % kTexts.size()]);
      // The different divisors pair the values differently from round to round while staying in
      // range: importance 0 to 2, sensitivity 0 to 3, status 0 to 4. The percentage below stays
      // within 0 to 100, for example 10 for i = 3, as 111 % 101.
      task->SetImportance(static_cast<std::int32_t>(i % 3));
      task->SetSensitivity(static_cast<std::int32_t>(i % 4));
      task->SetStatus(static_cast<std::int32_t>(i % 5));
      task->SetPercentComplete(static_cast<std::int32_t>(i * 37 % 101));
      if (const auto recurrence = kRecurrences[i % kRecurrences.size()]) {
        task->GetRecurrencePattern()->SetRecurrenceType(*recurrence);
      }
      // This table has seven rows, as kRecurrences has, so a given row of dates meets the same
      // recurrence each time. A row added to one of them changes the pairing.
      const TaskDates& dates = kTaskDates[i % kTaskDates.size()];
      task->SetStartDate(dates.start);
      task->SetDueDate(dates.due);
      task->SetDateCompleted(dates.completed);
      AddUserProperty(*task, prop::CVTaskID, olInteger, static_cast<double>(i));
      SaveLater(*task);
      // Runs for i = 0, 3, 6, 9, 12 and 15, so updates ends at 6. Body, dates and user property
      // are left alone and must survive the second save. For i = 0 there is no pattern to clear.
      if (i % 3 == 0) {
        // A later save rewrites only what changed; that too must read back.
        task->SetStatus(static_cast<std::int32_t>((i + 2) % 5));
        task->SetSubject(kTexts[(i + 1) % kTexts.size()]);
        task->ClearRecurrencePattern();
        SaveLater(*task);
        ++updates;
      }
    }

    auto linked = session.NewTask("Every user property");
    // 40000 does not fit in 16 bits, and the values below reach both ends of the signed 32-bit
    // range.
    AddUserProperty(*linked, prop::CVTaskID, olInteger, 40000.0);
    AddUserProperty(*linked, prop::CVTaskParentID, olInteger, -1.0);
    AddUserProperty(*linked, prop::CVTaskFolderID, olInteger, -2147483648.0);
    AddUserProperty(*linked, prop::CVPercentComplete, olInteger, 2147483647.0);
    AddUserProperty(*linked, prop::CVStartDate, olDateTime, "3/5/2008 10:15:07 PM");
    AddUserProperty(*linked, prop::CVDateCompleted, olDateTime, kNoneDateText);
    // This time does not exist in New York, so a trip through UTC would move it; user properties
    // must keep the local reading as given.
    AddUserProperty(*linked, prop::CVViewedDate, olDateTime, DateTime::At(2008, 3, 9, 2, 30));
    AddUserProperty(*linked, prop::CVAssignedDate, olDateTime, DateTime::At(1000, 1, 1));
    AddUserProperty(*linked, prop::CVFirmTargetDate, olYesNo, true);
    AddUserProperty(*linked, prop::CVCreatedDate, olDateTime,
                    DateTime::At(9999, 12, 31, 23, 59, 59));
    AddUserProperty(*linked, prop::CVTaskStatus, olInteger, 0.0);
    AddUserProperty(*linked, "No", olYesNo, false);
    // Separators, quotes, a line break and a trailing space in a name, which a plain iCalendar
    // parameter could not carry unchanged.
    AddUserProperty(*linked, "odd; name, \"quoted\"\nand more ", olInteger, 1.0);
    AddUserProperty(*linked,
                    "\xc3\x9c"
                    "bersicht",
                    olInteger, 2.0);
    AddUserProperty(*linked, " cr\r\nname", olInteger, 3.0);
    SaveLater(*linked);

    // Each start with its all-day flag. Midnight, a time of day and the none date all occur with
    // both flags, because the file form depends on the two together.
    const std::vector<std::pair<DateTime, bool>> starts = {
        {DateTime::At(2008, 3, 5), true},
        {DateTime::At(2008, 3, 5, 10, 15), true},
        {NoneDate(), true},
        {DateTime::At(2008, 3, 5), false},
        {DateTime::At(2008, 3, 9, 2, 30, 1), false},
        {NoneDate(), false},
    };
    for (std::size_t i = 0; i < starts.size(); ++i) {
      auto appointment = session.NewAppointment(kTexts[(i + 5) % kTexts.size()]);
      appointment->SetBody(kTexts[(i + 8) % kTexts.size()]);
      appointment->SetStart(starts[i].first);
      appointment->SetAllDayEvent(starts[i].second);
      appointment->SetImportance(static_cast<std::int32_t>((i + 1) % 3));
      appointment->SetSensitivity(static_cast<std::int32_t>((i + 1) % 4));
      if (const auto recurrence = kRecurrences[(i + 2) % kRecurrences.size()]) {
        appointment->GetRecurrencePattern()->SetRecurrenceType(*recurrence);
      }
      AddUserProperty(*appointment, prop::CVTaskID, olInteger, static_cast<double>(i));
      AddUserProperty(*appointment, prop::CVViewedDate, olDateTime, kNoneDateText);
      SaveLater(*appointment);
    }
    // Saved at the hour that New York skips, and at the one it has twice.
    clock.Set(DateTime::At(2008, 3, 9, 2, 30, 0));
    session.NewTask("saved in the skipped hour")->Save();
    clock.Set(DateTime::At(2008, 11, 2, 1, 30, 0));
    session.NewAppointment("saved in the doubled hour")->Save();
    session.mapi->Logoff();
  }
  const auto savedTasks = Loaded(*store, ItemKind::Task);
  const auto savedAppointments = Loaded(*store, ItemKind::Appointment);
  // One per text, plus the task with every user property and the one saved in the skipped hour.
  // The seven appointments below are the six starts and the one from the doubled hour.
  EXPECT_EQ(store->Writes().taskItemsCreated, static_cast<int>(kTexts.size()) + 2);
  EXPECT_EQ(store->Writes().taskItemsUpdated, static_cast<int>(updates));
  EXPECT_EQ(store->Writes().appointmentsCreated, 7);
  EXPECT_EQ(store->Writes().appointmentsUpdated, 0);

  // A new store object shares no items with the first, so whatever it holds was read from the
  // files.
  auto reopened = NewStore();
  Session session(*reopened);
  const auto readTasks = Loaded(*reopened, ItemKind::Task);
  const auto readAppointments = Loaded(*reopened, ItemKind::Appointment);
  // The sizes must agree before the loops index both lists with one counter. Comparing by position
  // also checks the order.
  ASSERT_EQ(readTasks.size(), savedTasks.size());
  ASSERT_EQ(readAppointments.size(), savedAppointments.size());
  for (std::size_t i = 0; i < savedTasks.size(); ++i) {
    SCOPED_TRACE("task " + std::to_string(i));
    EXPECT_EQ(Dump(readTasks[i]), Dump(savedTasks[i]));
  }
  for (std::size_t i = 0; i < savedAppointments.size(); ++i) {
    SCOPED_TRACE("appointment " + std::to_string(i));
    EXPECT_EQ(Dump(readAppointments[i]), Dump(savedAppointments[i]));
  }
}

TEST_F(RoundTripTest, NoTextBreaksOutOfItsProperty) {
  auto store = NewStore();
  {
    Session session(*store);
    for (const std::string& text : kTexts) {
      auto task = session.NewTask(text);
      task->SetBody(text);
      // The empty text is tried as subject and body only; its user property gets a real name.
      AddUserProperty(*task, text.empty() ? "empty" : text, olInteger, 1.0);
      task->Save();
    }
  }
  for (const fs::path& file : IcsFiles(TasksFolder())) {
    SCOPED_TRACE(file.string());
    const auto calendar = ical::ParseFile(file);
    // Counts direct children only. A text that got out with END:VTODO and BEGIN:VEVENT would add a
    // second one here.
    EXPECT_EQ(icalcomponent_count_components(calendar.get(), ICAL_ANY_COMPONENT), 1);
    icalcomponent* task = icalcomponent_get_first_component(calendar.get(), ICAL_VTODO_COMPONENT);
    ASSERT_NE(task, nullptr);
    // The counterpart for anything opened inside the task, which the count above would not see.
    EXPECT_EQ(icalcomponent_count_components(task, ICAL_ANY_COMPONENT), 0);
    // At most one, because a property may be left out, as DESCRIPTION is for a task without a
    // body.
    EXPECT_LE(icalcomponent_count_properties(task, ICAL_SUMMARY_PROPERTY), 1);
    EXPECT_LE(icalcomponent_count_properties(task, ICAL_DESCRIPTION_PROPERTY), 1);
  }
}

TEST_F(RoundTripTest, ItemsKeepTheOrderOfTheirFirstSave) {
  auto store = NewStore();
  {
    Session session(*store);
    auto first = session.NewTask("first");
    auto second = session.NewTask("second");
    auto meeting = session.NewAppointment("meeting");
    // Saved in another order than created, and one that is not alphabetical either, so that only
    // the order of first saves gives the expected list.
    second->Save();
    meeting->Save();
    first->Save();
    session.NewTask("third")->Save();
    // A later save keeps an item's place.
    second->SetSubject("second, renamed");
    second->Save();
    session.NewAppointment("call")->Save();
  }
  // Names of the files say nothing of the order, so a reopened store must have kept it; items
  // saved after reopening go after the loaded ones.
  std::vector<std::string> expectedTasks = {"second, renamed", "first", "third"};
  // Pass 0 checks the items saved above and adds one; pass 1 then finds that one after the loaded
  // items. Each round's session ends before the next store opens, which puts the added task on
  // disk.
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    auto reopened = NewStore();
    Session session(*reopened);
    std::vector<std::string> tasks;
    for (const auto& task : reopened->Items().TaskItems()) tasks.push_back(task->Subject());
    EXPECT_EQ(tasks, expectedTasks);
    std::vector<std::string> appointments;
    for (const auto& item : reopened->Items().Appointments()) {
      appointments.push_back(item->Subject());
    }
    // Tasks and appointments are each listed in their own order, although their saves were
    // interleaved.
    EXPECT_EQ(appointments, (std::vector<std::string>{"meeting", "call"}));
    session.NewTask("added in pass " + std::to_string(pass))->Save();
    expectedTasks.push_back("added in pass " + std::to_string(pass));
  }
}

}  // namespace
}  // namespace ferrymark::stores::vdir::testing
