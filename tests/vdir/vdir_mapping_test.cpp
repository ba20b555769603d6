/*
 * Checks the raw text of the .ics file that one saved item produces, without reading it back
 * through the store. Both tests walk a table of cases: a new item is created, the case's setters
 * run on it, Save and Commit put it on disk, and ExpectLines searches the folder's file for lines
 * that must be there and line starts that must not. One store and one session serve a whole table,
 * so each round first deletes the .ics files it finds in the folder.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "ferrymark/outlook/linked_properties.h"
#include "vdir_fixture.h"

// What other calendar programs find in the files: the standard properties, and X- properties
// only where iCalendar has no exact form.
namespace ferrymark::stores::vdir::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using namespace outlook;

// One row of the task table. The setters run on a fresh task before its first Save, so the file
// shows a complete first write and not a later change to it.
struct TaskCase {
  const char* name;
  std::function<void(TaskItem&)> arrange;
  std::vector<const char*> lines;   // present, each a whole line
  std::vector<const char*> absent;  // no line starts with these
};

// The appointment counterpart of TaskCase; only the type handed to the setters differs.
struct AppointmentCase {
  const char* name;
  std::function<void(AppointmentItem&)> arrange;
  std::vector<const char*> lines;
  std::vector<const char*> absent;
};

// The line break in front ties a match to the start of a line, so "STATUS:COMPLETED" is not met by
// a longer name ending in STATUS. The break behind it makes a present line match whole. Absent
// entries lack that second break and work as prefixes: "DUE" rules out both "DUE:..." and
// "DUE;VALUE=DATE:...". An expected line must be short enough not to be folded, since a fold would
// split it.
void ExpectLines(const std::string& text, const std::vector<const char*>& lines,
                 const std::vector<const char*>& absent) {
  for (const char* line : lines) EXPECT_THAT(text, HasSubstr("\r\n" + std::string(line) + "\r\n"));
  for (const char* start : absent) EXPECT_THAT(text, Not(HasSubstr("\r\n" + std::string(start))));
}

class MappingTest : public VdirTest {};

// Where the standard property says it exactly, it stands alone; otherwise the nearest standard
// value is written and an X-FERRYMARK- line beside it keeps the exact one. Sensitivity 2 gives
// just CLASS:PRIVATE, while sensitivity 1 gives CLASS:PRIVATE with X-FERRYMARK-CLASS:PERSONAL. The
// absent lists hold the first half of that rule. New York is five hours behind UTC on these dates,
// so a completion at 18:00 is written as 23:00Z with the local reading beside it.
TEST_F(MappingTest, TaskItemsAreVtodosOtherProgramsCanRead) {
  // The clock stands at 5 March 2008 10:15 in New York, 15:15 UTC.
  const std::vector<TaskCase> cases = {
      {"a new task item",
       [](TaskItem&) {},
       {"SUMMARY:Task", "PRIORITY:5", "CLASS:PUBLIC", "STATUS:NEEDS-ACTION", "PERCENT-COMPLETE:0",
        "CREATED:20080305T151500Z", "LAST-MODIFIED:20080305T151500Z", "DTSTAMP:20080305T151500Z",
        "X-FERRYMARK-LAST-MODIFIED:20080305T101500", "X-FERRYMARK-ORDER:1"},
       // The none date is no property at all.
       {"DTSTART", "DUE", "COMPLETED", "RRULE", "DESCRIPTION", "X-FERRYMARK-STATUS",
        "X-FERRYMARK-CLASS", "X-FERRYMARK-SUMMARY"}},
      {"texts",
       [](TaskItem& t) {
         // The C++ literal holds one backslash at its end. Comma, semicolon and backslash each
         // gain a backslash in the file, and the expected literal doubles those once more.
         t.SetSubject("Call, then; write\\");
         t.SetBody("one\ntwo");
       },
       {"SUMMARY:Call\\, then\\; write\\\\", "DESCRIPTION:one\\ntwo"},
       {"X-FERRYMARK-SUMMARY", "X-FERRYMARK-DESCRIPTION"}},
      {"a text libical would change",
       [](TaskItem& t) { t.SetSubject(" a\r\nb "); },
       {"SUMMARY:a\\nb", "X-FERRYMARK-SUMMARY:IGENCmIg"},
       {}},
      {"high importance", [](TaskItem& t) { t.SetImportance(2); }, {"PRIORITY:1"}, {}},
      {"low importance", [](TaskItem& t) { t.SetImportance(0); }, {"PRIORITY:9"}, {}},
      {"personal",
       [](TaskItem& t) { t.SetSensitivity(1); },
       {"CLASS:PRIVATE", "X-FERRYMARK-CLASS:PERSONAL"},
       {}},
      {"private",
       [](TaskItem& t) { t.SetSensitivity(2); },
       {"CLASS:PRIVATE"},
       {"X-FERRYMARK-CLASS"}},
      {"confidential", [](TaskItem& t) { t.SetSensitivity(3); }, {"CLASS:CONFIDENTIAL"}, {}},
      {"in progress",
       [](TaskItem& t) { t.SetStatus(1); },
       {"STATUS:IN-PROCESS"},
       {"X-FERRYMARK-STATUS"}},
      {"complete", [](TaskItem& t) { t.SetStatus(2); }, {"STATUS:COMPLETED"}, {}},
      {"waiting",
       [](TaskItem& t) { t.SetStatus(3); },
       {"STATUS:IN-PROCESS", "X-FERRYMARK-STATUS:WAITING"},
       {}},
      {"deferred",
       [](TaskItem& t) { t.SetStatus(4); },
       {"STATUS:NEEDS-ACTION", "X-FERRYMARK-STATUS:DEFERRED"},
       {}},
      {"percent complete",
       [](TaskItem& t) { t.SetPercentComplete(40); },
       {"PERCENT-COMPLETE:40"},
       {}},
      {"dates at midnight are dates",
       [](TaskItem& t) {
         // Both dates lie at midnight, which lets both be written in the date form.
         t.SetStartDate(DateTime::At(2008, 3, 1));
         t.SetDueDate(DateTime::At(2008, 3, 5));
       },
       {"DTSTART;VALUE=DATE:20080301", "DUE;VALUE=DATE:20080305"},
       {}},
      {"a time of day makes both date-times, floating",
       [](TaskItem& t) {
         // This start is at midnight as in the case before, yet it becomes 20080301T000000 because
         // the due date has a time of day. iCalendar requires DTSTART and DUE to have the same
         // value type, so the pair is decided together.
         t.SetStartDate(DateTime::At(2008, 3, 1));
         t.SetDueDate(DateTime::At(2008, 3, 5, 17, 30, 5));
       },
       {"DTSTART:20080301T000000", "DUE:20080305T173005"},
       {}},
      {"completed, in UTC",
       [](TaskItem& t) { t.SetDateCompleted(DateTime::At(2008, 3, 5, 18, 0)); },
       {"COMPLETED:20080305T230000Z", "X-FERRYMARK-COMPLETED:20080305T180000"},
       {}},
      {"daily",
       [](TaskItem& t) { t.GetRecurrencePattern()->SetRecurrenceType(0); },
       {"RRULE:FREQ=DAILY"},
       {"X-FERRYMARK-RRULE"}},
      {"weekly",
       [](TaskItem& t) { t.GetRecurrencePattern()->SetRecurrenceType(1); },
       {"RRULE:FREQ=WEEKLY"},
       {}},
      {"monthly",
       [](TaskItem& t) { t.GetRecurrencePattern()->SetRecurrenceType(2); },
       {"RRULE:FREQ=MONTHLY"},
       {"X-FERRYMARK-RRULE"}},
      {"monthly on the nth day",
       [](TaskItem& t) { t.GetRecurrencePattern()->SetRecurrenceType(3); },
       {"RRULE:FREQ=MONTHLY", "X-FERRYMARK-RRULE:3"},
       {}},
      {"yearly",
       [](TaskItem& t) { t.GetRecurrencePattern()->SetRecurrenceType(5); },
       {"RRULE:FREQ=YEARLY"},
       {"X-FERRYMARK-RRULE"}},
      {"yearly on the nth day",
       [](TaskItem& t) { t.GetRecurrencePattern()->SetRecurrenceType(6); },
       {"RRULE:FREQ=YEARLY", "X-FERRYMARK-RRULE:6"},
       {}},
      {"user properties",
       [](TaskItem& t) {
         // The Variant need not have the form of the file: the double 40000.0 of an olInteger is
         // written as 40000, and X-TYPE carries the property type.
         t.UserProperties()->Add(prop::CVTaskID, olInteger)->SetValue(40000.0);
         // Unlike the standard date properties, a user property on the none date is written out,
         // as 45010101T000000, because the property exists and must keep its value.
         t.UserProperties()->Add(prop::CVViewedDate, olDateTime)->SetValue(kNoneDateText);
         t.UserProperties()->Add(prop::CVCreatedDate, olDateTime)->SetValue("2/28/2008 9:05:01 AM");
         // A yes/no property takes the number -1 as true.
         t.UserProperties()->Add(prop::CVFirmTargetDate, olYesNo)->SetValue(-1.0);
       },
       {"X-FERRYMARK-PROPERTY;X-NAME=CVTaskID;X-TYPE=20:40000",
        "X-FERRYMARK-PROPERTY;X-NAME=CVViewedDate;X-TYPE=5:45010101T000000",
        "X-FERRYMARK-PROPERTY;X-NAME=CVCreatedDate;X-TYPE=5:20080228T090501",
        "X-FERRYMARK-PROPERTY;X-NAME=CVFirmTargetDate;X-TYPE=6:TRUE"},
       {}},
      {"a user property name a parameter would change",
       [](TaskItem& t) { t.UserProperties()->Add("Name ", olYesNo); },
       {"X-FERRYMARK-PROPERTY;X-NAME-BASE64=TmFtZSA=;X-TYPE=6:FALSE"},
       {}},
  };
  // The first case expects X-FERRYMARK-ORDER:1 as the first item this store saves, so it has to
  // stay at the head of the table.
  auto store = NewStore();
  Session session(*store);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& file : IcsFiles(TasksFolder())) fs::remove(file);
    auto task = session.NewTask("Task");
    c.arrange(*task);
    task->Save();
    // Save leaves the text waiting; the commit puts it in the folder, so the file can be read only
    // after this.
    session.Commit();
    ExpectLines(ReadFile(OnlyFile(TasksFolder())), c.lines, c.absent);
  }
}

// DTSTART takes the date form for an all-day event at midnight and for any event on the none date.
// X-FERRYMARK-ALL-DAY appears only where that form would mislead a reader: TRUE beside a
// date-time, FALSE beside a date.
TEST_F(MappingTest, AppointmentsAreVevents) {
  const std::vector<AppointmentCase> cases = {
      {"all day",
       [](AppointmentItem& a) {
         a.SetStart(DateTime::At(2008, 3, 5));
         a.SetAllDayEvent(true);
       },
       {"DTSTART;VALUE=DATE:20080305"},
       {"X-FERRYMARK-ALL-DAY"}},
      {"at a time",
       [](AppointmentItem& a) { a.SetStart(DateTime::At(2008, 3, 5, 10, 15, 30)); },
       {"DTSTART:20080305T101530"},
       {"X-FERRYMARK-ALL-DAY"}},
      {"at midnight, not all day",
       [](AppointmentItem& a) { a.SetStart(DateTime::At(2008, 3, 5)); },
       {"DTSTART:20080305T000000"},
       {}},
      {"all day at a time of day",
       [](AppointmentItem& a) {
         // A plain date would lose the 9:00, so the date-time stands and the extra line keeps the
         // flag.
         a.SetStart(DateTime::At(2008, 3, 5, 9, 0));
         a.SetAllDayEvent(true);
       },
       {"DTSTART:20080305T090000", "X-FERRYMARK-ALL-DAY:TRUE"},
       {}},
      // Every event has a start, or readers skip it: one on the none date stands as that day.
      {"on the none date, all day",
       [](AppointmentItem& a) { a.SetAllDayEvent(true); },
       {"DTSTART;VALUE=DATE:45010101", "PRIORITY:5"},
       {"X-FERRYMARK-ALL-DAY", "STATUS", "PERCENT-COMPLETE", "DUE"}},
      {"on the none date, not all day",
       [](AppointmentItem&) {},
       {"DTSTART;VALUE=DATE:45010101", "X-FERRYMARK-ALL-DAY:FALSE"},
       {}},
  };
  auto store = NewStore();
  Session session(*store);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& file : IcsFiles(CalendarFolder())) fs::remove(file);
    auto appointment = session.NewAppointment("Meeting");
    c.arrange(*appointment);
    appointment->Save();
    session.Commit();
    const std::string text = ReadFile(OnlyFile(CalendarFolder()));
    // DTSTART and PRIORITY lines could stand in a VTODO as well, so the kind of component is
    // checked by itself.
    EXPECT_THAT(text, HasSubstr("\r\nBEGIN:VEVENT\r\n"));
    ExpectLines(text, c.lines, c.absent);
  }
}

}  // namespace
}  // namespace ferrymark::stores::vdir::testing
