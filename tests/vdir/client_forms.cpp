#include "client_forms.h"

#include <gtest/gtest.h>

#include "ferrymark/outlook/linked_properties.h"
#include "ferrymark/outlook/object_model.h"
#include "text_lines.h"

namespace ferrymark::stores::testing {
namespace {

using ferrymark::testing::Lines;
using memory::ItemData;
using memory::ItemKind;

// Leaving out the time gives midnight, which is how the checks below write a plain date.
DateTime At(int y, int mo, int d, int h = 0, int mi = 0) {
  return DateTime::At(y, mo, d, h, mi);
}

// The components are inserted as they stand, so they must already be complete lines. Several can
// be joined with +, as is done for a time zone followed by its task or for a series and its moved
// occurrence.
std::string Calendar(const std::string& producer, const std::string& components) {
  return Lines({"BEGIN:VCALENDAR", "VERSION:2.0", "PRODID:" + producer}) + components +
         Lines({"END:VCALENDAR"});
}

// The zone as a desktop client on Windows names and defines it.
const std::string kWesternEurope = Lines({
    "BEGIN:VTIMEZONE",
    "TZID:W. Europe Standard Time",
    "BEGIN:STANDARD",
    "DTSTART:16011028T030000",
    "RRULE:FREQ=YEARLY;BYDAY=-1SU;BYMONTH=10",
    "TZOFFSETFROM:+0200",
    "TZOFFSETTO:+0100",
    "END:STANDARD",
    "BEGIN:DAYLIGHT",
    "DTSTART:16010325T020000",
    "RRULE:FREQ=YEARLY;BYDAY=-1SU;BYMONTH=3",
    "TZOFFSETFROM:+0100",
    "TZOFFSETTO:+0200",
    "END:DAYLIGHT",
    "END:VTIMEZONE",
});

// Writes the lines in the order given, so a nested VALARM is passed as ordinary lines with its own
// BEGIN and END. DTSTAMP is supplied here because iCalendar requires it; the UID has to come from
// the caller.
std::string Event(const std::vector<std::string>& lines) {
  std::string text = Lines({"BEGIN:VEVENT", "DTSTAMP:20080301T140000Z"});
  for (const auto& line : lines) text += Lines({line});
  return text + Lines({"END:VEVENT"});
}

// Works as Event does, for a VTODO. No start, due date, priority or status is added, so an entry
// that leaves one out really tests its absence.
std::string Todo(const std::vector<std::string>& lines) {
  std::string text = Lines({"BEGIN:VTODO", "DTSTAMP:20080301T140000Z"});
  for (const auto& line : lines) text += Lines({line});
  return text + Lines({"END:VTODO"});
}

const std::string kPhone = "-//Example Phone//Reminders 1.0//EN";
const std::string kWeb = "-//Example Web Calendar//EN";
const std::string kDesktop = "-//Example Desktop Client//EN";

}  // namespace

// Times as the store shows them in New York, where the stores' tests run; New York keeps
// daylight saving time from 9 March 2008.
const std::vector<ClientForm>& ClientForms() {
  // The last two lists of an entry describe the saved text, not the original. The first may name
  // lines that the save works out, such as a DUE in place of a DURATION; the second may name lines
  // that were never there, to check that the save adds none.
  static const std::vector<ClientForm> forms{
      {"a phone's task with a start and a length in place of a due date",
       ItemKind::Task,
       Calendar(kPhone, Todo({"UID:renew-passport@phone.example", "SUMMARY:Renew passport",
                              "DTSTART;VALUE=DATE:20080305", "DURATION:P2D", "PRIORITY:1",
                              "STATUS:NEEDS-ACTION", "BEGIN:VALARM", "ACTION:DISPLAY",
                              "DESCRIPTION:Renew passport", "TRIGGER:-PT15M", "END:VALARM"})),
       [](const ItemData& d) {
         EXPECT_EQ(d.startDate, At(2008, 3, 5));
         // The due date is the start plus the length: 5 March and two days give 7 March.
         EXPECT_EQ(d.dueDate, At(2008, 3, 7));
         // The entries of this table map priority 1 to importance 2 (high), 5 and 0 to 1 (normal),
         // and 9 to 0 (low).
         EXPECT_EQ(d.importance, 2);
         EXPECT_EQ(d.status, 0);
       },
       // iCalendar allows DUE or DURATION: the save states the due date.
       {"DTSTART;VALUE=DATE:20080305", "DUE;VALUE=DATE:20080307", "BEGIN:VALARM", "TRIGGER:-PT15M"},
       {"DURATION"}},
      {"a phone's task with a timed start and a length of hours",
       ItemKind::Task,
       Calendar(kPhone, Todo({"UID:call-back@phone.example", "SUMMARY:Call back",
                              "DTSTART;TZID=America/New_York:20080309T000000", "DURATION:PT4H"})),
       // Four hours pass, and the clocks go forward at two: the task is due at five.
       [](const ItemData& d) {
         EXPECT_EQ(d.startDate, At(2008, 3, 9));
         // Midnight is still standard time, 05:00 UTC. Four hours later it is 09:00 UTC, which
         // daylight time shows as 05:00; adding to the clock reading would give 04:00.
         EXPECT_EQ(d.dueDate, At(2008, 3, 9, 5, 0));
       },
       // The start keeps its zone, and the due date is stated in it.
       {"DTSTART;TZID=America/New_York:20080309T000000",
        "DUE;TZID=America/New_York:20080309T050000"},
       {"DURATION"}},
      {"a web calendar's task with a start in UTC and a length",
       ItemKind::Task,
       Calendar(kWeb, Todo({"UID:report@web.example", "SUMMARY:Write report",
                            "DTSTART:20080309T050000Z", "DURATION:P1DT4H"})),
       [](const ItemData& d) {
         // 05:00 UTC is midnight in New York, as daylight time starts only at two that morning.
         EXPECT_EQ(d.startDate, At(2008, 3, 9));
         // The start is in UTC, so the day in the length is 24 hours: 28 hours after 05:00 UTC is
         // 09:00 UTC on 10 March, or 05:00 daylight time. Adding a calendar day in New York first
         // would give 04:00. The save writes both times as local ones, without the Z.
         EXPECT_EQ(d.dueDate, At(2008, 3, 10, 5, 0));
       },
       {"DTSTART:20080309T000000", "DUE:20080310T050000"},
       {"DURATION"}},
      {"a web calendar's task due in UTC, low priority, in process",
       ItemKind::Task,
       Calendar(kWeb,
                Todo({"UID:invoices@web.example", "CREATED:20080301T140000Z",
                      "LAST-MODIFIED:20080302T090000Z", "SUMMARY:Send invoices",
                      "DUE:20080307T170000Z", "PRIORITY:9", "STATUS:IN-PROCESS",
                      "PERCENT-COMPLETE:40", "RELATED-TO:billing@web.example", "CATEGORIES:Work"})),
       [](const ItemData& d) {
         // 7 March is before the change of clocks, so New York is five hours behind and 17:00 UTC
         // is noon.
         EXPECT_EQ(d.dueDate, At(2008, 3, 7, 12, 0));
         // A missing start shows as the object model's "no date" value. That value must not leak
         // into the file, which is why DTSTART is listed as absent after the save.
         EXPECT_EQ(d.startDate, outlook::NoneDate());
         EXPECT_EQ(d.importance, 0);
         EXPECT_EQ(d.status, 1);
         EXPECT_EQ(d.percentComplete, 40);
       },
       {"DUE:20080307T170000Z", "PRIORITY:9", "STATUS:IN-PROCESS", "PERCENT-COMPLETE:40",
        "RELATED-TO:billing@web.example", "CATEGORIES:Work"},
       {"DTSTART"}},
      {"a desktop client's cancelled task in its own zone, priority 5",
       ItemKind::Task,
       Calendar(kDesktop,
                kWesternEurope + Todo({"UID:offsite@desktop.example", "SUMMARY:Plan the offsite",
                                       "DTSTART;TZID=W. Europe Standard Time:20080305T090000",
                                       "DUE;TZID=W. Europe Standard Time:20080306T180000",
                                       "PRIORITY:5", "STATUS:CANCELLED"})),
       // 09:00 in Paris is 08:00 UTC, 03:00 in New York.
       [](const ItemData& d) {
         EXPECT_EQ(d.startDate, At(2008, 3, 5, 3, 0));
         // The resource's own VTIMEZONE puts early March in standard time, one hour ahead of UTC:
         // 18:00 there is 17:00 UTC, noon in New York.
         EXPECT_EQ(d.dueDate, At(2008, 3, 6, 12, 0));
         EXPECT_EQ(d.importance, 1);
         EXPECT_EQ(d.status, 4) << "nothing left to do, nothing done: deferred";
       },
       {"BEGIN:VTIMEZONE", "DTSTART;TZID=W. Europe Standard Time:20080305T090000", "PRIORITY:5",
        "STATUS:CANCELLED"},
       {}},
      {"a to-do list's task with an undefined priority and no status",
       ItemKind::Task,
       Calendar(kPhone, Todo({"UID:milk@phone.example", "SUMMARY:Buy milk", "PRIORITY:0"})),
       [](const ItemData& d) {
         // In iCalendar priority 0 means undefined, so the item shows normal importance. The saved
         // line must stay PRIORITY:0 and not become the 5 that also stands for normal.
         EXPECT_EQ(d.importance, 1);
         EXPECT_EQ(d.status, 0);
         EXPECT_EQ(d.dueDate, outlook::NoneDate());
       },
       {"PRIORITY:0"},
       {"DUE", "DTSTART"}},
      {"a web calendar's meeting on the second Tuesday, with attendees and a reminder",
       ItemKind::Appointment,
       Calendar(kWeb,
                Event({"UID:review@web.example", "SUMMARY:Monthly review",
                       "DTSTART;TZID=America/New_York:20080311T100000",
                       "DTEND;TZID=America/New_York:20080311T110000",
                       "RRULE:FREQ=MONTHLY;BYDAY=2TU", "ORGANIZER;CN=Ann:mailto:ann@example.com",
                       "ATTENDEE;CN=Bob;PARTSTAT=ACCEPTED:mailto:bob@example.com", "BEGIN:VALARM",
                       "ACTION:DISPLAY", "DESCRIPTION:Review", "TRIGGER:-PT10M", "END:VALARM"})),
       [](const ItemData& d) {
         EXPECT_EQ(d.start, At(2008, 3, 11, 10, 0));
         EXPECT_FALSE(d.allDayEvent);
         // 11 March 2008 is the second Tuesday, so start and rule agree. The object model can
         // express this rule, and the save must not add an X-FERRYMARK-RRULE line beside it.
         EXPECT_EQ(d.recurrenceType, outlook::olRecursMonthNth);
       },
       {"DTSTART;TZID=America/New_York:20080311T100000",
        "DTEND;TZID=America/New_York:20080311T110000", "RRULE:FREQ=MONTHLY;BYDAY=2TU",
        "ORGANIZER;CN=Ann:mailto:ann@example.com",
        "ATTENDEE;CN=Bob;PARTSTAT=ACCEPTED:mailto:bob@example.com", "BEGIN:VALARM",
        "TRIGGER:-PT10M"},
       {"X-FERRYMARK-RRULE"}},
      {"a phone's meeting on the last Tuesday, in UTC, with a length",
       ItemKind::Appointment,
       Calendar(kPhone, Event({"UID:last-tuesday@phone.example", "SUMMARY:Retrospective",
                               "DTSTART:20080325T150000Z", "DURATION:PT30M",
                               "RRULE:FREQ=MONTHLY;BYDAY=TU;BYSETPOS=-1"})),
       [](const ItemData& d) {
         // By 25 March daylight time is in force, so 15:00 UTC is 11:00, four hours behind and not
         // five.
         EXPECT_EQ(d.start, At(2008, 3, 25, 11, 0));
         // A weekday with BYSETPOS=-1 is another way to write "the last Tuesday" and must be
         // recognized as the same kind of rule as BYDAY=2TU. The save keeps this spelling, and
         // DURATION stays as well.
         EXPECT_EQ(d.recurrenceType, outlook::olRecursMonthNth);
       },
       {"DTSTART:20080325T150000Z", "DURATION:PT30M", "RRULE:FREQ=MONTHLY;BYDAY=TU;BYSETPOS=-1"},
       {}},
      {"a desktop client's all-day event on the first Monday of March",
       ItemKind::Appointment,
       Calendar(kDesktop, Event({"UID:spring@desktop.example", "SUMMARY:Spring cleaning",
                                 "DTSTART;VALUE=DATE:20080303", "DTEND;VALUE=DATE:20080304",
                                 "RRULE:FREQ=YEARLY;BYDAY=1MO;BYMONTH=3", "TRANSP:TRANSPARENT",
                                 "X-MICROSOFT-CDO-ALLDAYEVENT:TRUE"})),
       [](const ItemData& d) {
         // 3 March 2008 is the first Monday. The end date of an all-day event is exclusive, so
         // DTEND on the 4th still means a single day.
         EXPECT_EQ(d.start, At(2008, 3, 3));
         EXPECT_TRUE(d.allDayEvent);
         EXPECT_EQ(d.recurrenceType, outlook::olRecursYearNth);
       },
       {"DTSTART;VALUE=DATE:20080303", "DTEND;VALUE=DATE:20080304",
        "RRULE:FREQ=YEARLY;BYDAY=1MO;BYMONTH=3", "TRANSP:TRANSPARENT",
        "X-MICROSOFT-CDO-ALLDAYEVENT:TRUE"},
       {}},
      // Rules the object model has no words for are kept as written while their kind stays. (The
      // rules here list their parts in the order libical writes them: a rewrite of the file
      // keeps a rule's meaning, not the order of its parts.)
      {"a web calendar's meeting every other Monday and Wednesday, ten times",
       ItemKind::Appointment,
       Calendar(kWeb, Event({"UID:standup@web.example", "SUMMARY:Stand-up",
                             "DTSTART:20080310T090000", "DTEND:20080310T091500",
                             "RRULE:FREQ=WEEKLY;COUNT=10;INTERVAL=2;BYDAY=MO,WE"})),
       [](const ItemData& d) {
         // The start has neither a zone nor a Z, so the clock time is taken as it stands.
         EXPECT_EQ(d.start, At(2008, 3, 10, 9, 0));
         // Only the kind of rule is checked on the item. The count, the interval and the two
         // weekdays are covered by the RRULE line that must survive the save.
         EXPECT_EQ(d.recurrenceType, outlook::olRecursWeekly);
       },
       {"RRULE:FREQ=WEEKLY;COUNT=10;INTERVAL=2;BYDAY=MO,WE", "DTEND:20080310T091500"},
       {}},
      {"a desktop client's monthly event on the 15th until December",
       ItemKind::Appointment,
       Calendar(kDesktop,
                Event({"UID:rent@desktop.example", "SUMMARY:Pay rent", "DTSTART:20080315T080000",
                       "RRULE:FREQ=MONTHLY;UNTIL=20081215T130000Z;BYMONTHDAY=15"})),
       [](const ItemData& d) {
         EXPECT_EQ(d.start, At(2008, 3, 15, 8, 0));
         // UNTIL falls exactly on the last occurrence: 08:00 in New York on 15 December is 13:00
         // UTC. Losing the time or its Z could therefore cut off or move the end of the series.
         EXPECT_EQ(d.recurrenceType, outlook::olRecursMonthly);
       },
       {"RRULE:FREQ=MONTHLY;UNTIL=20081215T130000Z;BYMONTHDAY=15"},
       {}},
      {"a phone's weekday alarm, daily on five days",
       ItemKind::Appointment,
       Calendar(kPhone, Event({"UID:gym@phone.example", "SUMMARY:Gym", "DTSTART:20080305T063000",
                               "RRULE:FREQ=DAILY;BYDAY=MO,TU,WE,TH,FR"})),
       [](const ItemData& d) { EXPECT_EQ(d.recurrenceType, outlook::olRecursDaily); },
       {"RRULE:FREQ=DAILY;BYDAY=MO,TU,WE,TH,FR"},
       {}},
      {"a web calendar's weekly meeting with one occurrence moved",
       ItemKind::Appointment,
       Calendar(kWeb,
                Event({"UID:weekly@web.example", "SUMMARY:Team meeting", "DTSTART:20080305T100000",
                       "DTEND:20080305T110000", "RRULE:FREQ=WEEKLY;BYDAY=WE"}) +
                    Event({"UID:weekly@web.example", "RECURRENCE-ID:20080312T100000",
                           "SUMMARY:Team meeting\\, moved", "DTSTART:20080313T140000",
                           "DTEND:20080313T150000"})),
       [](const ItemData& d) {
         // Two events share one UID, and the item has to show the series, not the occurrence moved
         // to 13 March at 14:00. That occurrence must nevertheless still be in the file after the
         // subject of the series has been changed.
         EXPECT_EQ(d.start, At(2008, 3, 5, 10, 0));
         EXPECT_EQ(d.recurrenceType, outlook::olRecursWeekly);
       },
       {"RECURRENCE-ID:20080312T100000", "SUMMARY:Team meeting\\, moved", "DTSTART:20080313T140000",
        "RRULE:FREQ=WEEKLY;BYDAY=WE"},
       {}},
      {"a desktop client's cancelled event",
       ItemKind::Appointment,
       Calendar(kDesktop, Event({"UID:party@desktop.example", "SUMMARY:Party",
                                 "DTSTART:20080307T190000", "DTEND:20080307T230000",
                                 "STATUS:CANCELLED", "X-MICROSOFT-CDO-BUSYSTATUS:FREE"})),
       [](const ItemData& d) {
         EXPECT_EQ(d.start, At(2008, 3, 7, 19, 0));
         // Without an RRULE the type is empty, not zero or some default kind. The cancellation is
         // not checked on the item, only as a line that stays in the file.
         EXPECT_FALSE(d.recurrenceType.has_value());
       },
       {"STATUS:CANCELLED", "X-MICROSOFT-CDO-BUSYSTATUS:FREE", "DTEND:20080307T230000"},
       {}},
  };
  return forms;
}

}  // namespace ferrymark::stores::testing
