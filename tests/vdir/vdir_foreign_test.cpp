#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "ferrymark/outlook/linked_properties.h"
#include "ferrymark/platform/error.h"
#include "stores/ical/ical.h"
#include "text_lines.h"
#include "vdir_fixture.h"

// Files that other programs wrote or changed.
namespace ferrymark::stores::vdir::testing {
namespace {

using memory::ItemKind;
using ::testing::HasSubstr;
using ::testing::Not;
using namespace outlook;

using ferrymark::testing::Lines;

const std::string kBerlin = Lines({
    "BEGIN:VTIMEZONE",
    "TZID:Europe/Berlin",
    "BEGIN:STANDARD",
    "DTSTART:19701025T030000",
    "RRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU",
    "TZOFFSETFROM:+0200",
    "TZOFFSETTO:+0100",
    "END:STANDARD",
    "BEGIN:DAYLIGHT",
    "DTSTART:19700329T020000",
    "RRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU",
    "TZOFFSETFROM:+0100",
    "TZOFFSETTO:+0200",
    "END:DAYLIGHT",
    "END:VTIMEZONE",
});

// One calendar around the components, as another program writes it.
std::string Calendar(const std::string& components) {
  return Lines({"BEGIN:VCALENDAR", "VERSION:2.0", "PRODID:-//Other Program//EN",
                "X-WR-CALNAME:Work"}) +
         components + Lines({"END:VCALENDAR"});
}

class ForeignTest : public VdirTest {
 protected:
  // Opens a session on a fresh store object, as the next pass would.
  Session& Reopen() {
    session_.reset();
    store_ = NewStore();
    session_ = std::make_unique<Session>(*store_);
    return *session_;
  }
  void Close() {
    session_.reset();
    store_.reset();
  }
  VdirStore& Store() { return *store_; }
  // Ends the session, so that its saves reach their files, and goes on in the next one.
  void Commit() { session_->Commit(); }

 private:
  std::unique_ptr<VdirStore> store_;
  std::unique_ptr<Session> session_;
};

TEST_F(ForeignTest, WhatTheStoreDoesNotUnderstandIsKeptOnSave) {
  Reopen();  // creates the store
  const fs::path file = TasksFolder() / "foreign-item@example.com.ics";
  WriteFile(file, Calendar(kBerlin + Lines({
                                         "BEGIN:VTODO",
                                         "UID:foreign-item@example.com",
                                         "DTSTAMP:20080301T120000Z",
                                         "SUMMARY:Plan trip",
                                         "DESCRIPTION;LANGUAGE=de:Reise planen",
                                         "CATEGORIES:Travel,Private",
                                         "X-OTHER-APP-FLAG;X-OTHER-PARAM=kept:yes",
                                         "PRIORITY:3",
                                         "RRULE:FREQ=WEEKLY;INTERVAL=2;BYDAY=MO",
                                         "DTSTART;TZID=Europe/Berlin:20080305T100000",
                                         "DUE;TZID=Europe/Berlin:20080307T100000",
                                         "ATTENDEE;CN=Ann:mailto:ann@example.com",
                                         "COMMENT:",
                                         "BEGIN:VALARM",
                                         "ACTION:DISPLAY",
                                         "DESCRIPTION:Reminder",
                                         "TRIGGER:-PT15M",
                                         "END:VALARM",
                                         "END:VTODO",
                                     })));

  Reopen();
  ASSERT_EQ(Store().Items().TaskItems().size(), 1u);
  auto task = Store().Items().TaskItems()[0];
  EXPECT_EQ(task->Subject(), "Plan trip");
  EXPECT_EQ(task->Body(), "Reise planen");
  EXPECT_EQ(task->Importance(), 2) << "PRIORITY 3 is high";
  EXPECT_EQ(task->GetRecurrencePattern()->RecurrenceType(), olRecursWeekly);
  // 10:00 in Berlin is 09:00 UTC, 04:00 in New York.
  EXPECT_EQ(task->StartDate(), DateTime::At(2008, 3, 5, 4, 0));
  EXPECT_EQ(task->DueDate(), DateTime::At(2008, 3, 7, 4, 0));
  EXPECT_EQ(task->LastModificationTime(), DateTime::At(2008, 3, 1, 7, 0)) << "from DTSTAMP";

  task->SetSubject("Plan the trip");
  task->SetStatus(2);
  task->UserProperties()->Add(prop::CVTaskID, olInteger)->SetValue(7.0);
  task->Save();
  Commit();

  EXPECT_EQ(IcsFiles(TasksFolder()), std::vector<fs::path>{file}) << "the file keeps its name";
  const std::string text = ReadFile(file);
  for (const char* kept : {
           "PRODID:-//Other Program//EN",
           "X-WR-CALNAME:Work",
           "BEGIN:VTIMEZONE",
           "UID:foreign-item@example.com",
           "DESCRIPTION;LANGUAGE=de:Reise planen",
           "CATEGORIES:Travel,Private",
           "COMMENT:",
           "X-OTHER-APP-FLAG;X-OTHER-PARAM=kept:yes",
           "PRIORITY:3",
           "RRULE:FREQ=WEEKLY;INTERVAL=2;BYDAY=MO",
           "DTSTART;TZID=Europe/Berlin:20080305T100000",
           "ATTENDEE;CN=Ann:mailto:ann@example.com",
           "BEGIN:VALARM",
           "TRIGGER:-PT15M",
           "SUMMARY:Plan the trip",
           "STATUS:COMPLETED",
           "X-FERRYMARK-PROPERTY;X-NAME=CVTaskID;X-TYPE=20:7",
       }) {
    EXPECT_THAT(text, HasSubstr(std::string(kept) + "\r\n"));
  }

  const auto saved = Loaded(Store(), ItemKind::Task);
  Reopen();
  ASSERT_EQ(Loaded(Store(), ItemKind::Task).size(), 1u);
  EXPECT_EQ(Dump(Loaded(Store(), ItemKind::Task)[0]), Dump(saved[0]));
}

// Enumerated properties may hold extension values; a save that changes something else keeps them.
TEST_F(ForeignTest, ExtensionValuesOfEnumeratedPropertiesAreKeptOnSave) {
  const struct {
    const char* name;
    const char* line;
    ItemKind kind;
    std::int32_t sensitivity;
  } cases[] = {
      {"a class of another program (found by fuzzing)", "CLASS:X-SECRET", ItemKind::Task, 2},
      {"an escaped class", "CLASS:PRI\\nVATE", ItemKind::Appointment, 2},
      {"a status of another program", "STATUS:X-ON-HOLD", ItemKind::Task, 0},
      {"a time transparency of another program", "TRANSP:X-TENTATIVE", ItemKind::Appointment, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(StoreFolder());
    Reopen();
    const bool task = c.kind == ItemKind::Task;
    const fs::path file = (task ? TasksFolder() : CalendarFolder()) / "foreign.ics";
    const char* component = task ? "VTODO" : "VEVENT";
    WriteFile(file, Calendar(Lines({std::string("BEGIN:") + component, "UID:foreign",
                                    "DTSTAMP:20080301T120000Z", "SUMMARY:Plan trip", c.line,
                                    std::string("END:") + component})));
    Reopen();
    const auto loaded = Loaded(Store(), c.kind);
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0].sensitivity, c.sensitivity);
    std::shared_ptr<OutlookItem> item;
    if (task) {
      item = Store().Items().TaskItems().at(0);
    } else {
      item = Store().Items().Appointments().at(0);
    }
    item->SetSubject("Plan the trip");
    item->Save();
    Commit();

    const std::string text = ReadFile(file);
    EXPECT_THAT(text, HasSubstr("SUMMARY:Plan the trip\r\n"));
    EXPECT_THAT(text, HasSubstr(std::string("\r\n") + c.line + "\r\n"));
    Reopen();
    ASSERT_EQ(Loaded(Store(), c.kind).size(), 1u);
    EXPECT_EQ(Loaded(Store(), c.kind)[0].sensitivity, c.sensitivity);
  }
}

// Found by fuzzing: values that libical reads but writes otherwise (bytes that are no UTF-8 in a
// parameter become blanks, a carriage return inside a text is dropped) keep reading as they did
// when the item is saved for another change.
TEST_F(ForeignTest, ValuesLibicalWouldWriteOtherwiseAreKeptWhenSaved) {
  const std::string name = "\xFE\xFF\xF9Viewed";
  const struct {
    const char* name;
    std::string line;
    std::function<void(const memory::ItemData&)> expect;
  } cases[] = {
      {"a user property name that is no UTF-8",
       "X-FERRYMARK-PROPERTY;X-NAME=" + name + ";X-TYPE=20:5",
       [&](const memory::ItemData& data) {
         ASSERT_EQ(data.userProperties.size(), 1u);
         EXPECT_EQ(data.userProperties[0].name, name);
       }},
      // libical reads "^^" in a parameter as "^" but writes "^" as it stands.
      {"a user property name with carets (found by fuzzing)",
       "X-FERRYMARK-PROPERTY;X-NAME=CV^^^^Task;X-TYPE=20:5",
       [](const memory::ItemData& data) {
         ASSERT_EQ(data.userProperties.size(), 1u);
         EXPECT_EQ(data.userProperties[0].name, "CV^^Task");
       }},
      {"a carriage return inside the notes", "DESCRIPTION:first\rsecond",
       [](const memory::ItemData& data) { EXPECT_EQ(data.body, "first\rsecond"); }},
      {"a carriage return inside the subject", "SUMMARY:one\r two",
       [](const memory::ItemData& data) { EXPECT_EQ(data.subject, "one\r two"); }},
      // libical reads an escape it does not know as a blank, then drops it on the next reading.
      {"an unknown escape at the end of the subject (found by fuzzing)", "SUMMARY:Plan trip\\E",
       [](const memory::ItemData& data) { EXPECT_EQ(data.subject, "Plan trip "); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(StoreFolder());
    Reopen();
    WriteFile(TasksFolder() / "foreign.ics",
              Calendar(Lines({"BEGIN:VTODO", "UID:foreign", "DTSTAMP:20080301T120000Z", c.line,
                              "END:VTODO"})));
    for (int save = 0; save < 2; ++save) {
      SCOPED_TRACE(save);
      Reopen();
      const auto loaded = Loaded(Store(), ItemKind::Task);
      ASSERT_EQ(loaded.size(), 1u);
      c.expect(loaded[0]);
      auto task = Store().Items().TaskItems().at(0);
      task->SetPercentComplete(10 + save);
      task->Save();
    }
  }
}

// Found by fuzzing: a date where iCalendar wants a date-time reads, but libical writes it with
// VALUE=DATE, which it then refuses to read. Saved for another change, such an item must still
// leave a file that the store opens.
TEST_F(ForeignTest, DatesWhereDateTimesBelongAreRewrittenSoTheFileStaysReadable) {
  const DateTime march1 = DateTime::At(2008, 3, 1);
  const struct {
    const char* name;
    std::vector<std::string> lines;
    std::function<void(const memory::ItemData&)> expect;
  } cases[] = {
      {"CREATED",
       {"CREATED:20080301"},
       [&](const memory::ItemData& data) { EXPECT_EQ(data.creationTime, march1); }},
      {"LAST-MODIFIED",
       {"LAST-MODIFIED:20080301"},
       [&](const memory::ItemData& data) { EXPECT_EQ(data.lastModificationTime, march1); }},
      {"DTSTAMP",
       {"DTSTAMP:20080301"},
       [&](const memory::ItemData& data) { EXPECT_EQ(data.lastModificationTime, march1); }},
      {"DTSTAMP beside LAST-MODIFIED",
       {"DTSTAMP:20080301", "LAST-MODIFIED:20080302T050000Z"},
       [&](const memory::ItemData& data) {
         EXPECT_EQ(data.lastModificationTime, DateTime::At(2008, 3, 2));
       }},
      {"COMPLETED",
       {"COMPLETED:20080301", "STATUS:COMPLETED"},
       [&](const memory::ItemData& data) { EXPECT_EQ(data.dateCompleted, march1); }},
      // The first one is read; a save replaces them all.
      {"a second CREATED (found by fuzzing)",
       {"CREATED:20080301T150000Z", "CREATED:20080302"},
       [&](const memory::ItemData& data) {
         EXPECT_EQ(data.creationTime, DateTime::At(2008, 3, 1, 10, 0));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(StoreFolder());
    Reopen();
    std::vector<std::string_view> lines{"BEGIN:VTODO", "UID:foreign", "SUMMARY:Plan trip"};
    for (const auto& line : c.lines) lines.push_back(line);
    lines.push_back("END:VTODO");
    std::string text;
    for (const auto line : lines) text += std::string(line) + "\r\n";
    WriteFile(TasksFolder() / "foreign.ics", Calendar(text));
    for (int save = 0; save < 2; ++save) {
      SCOPED_TRACE(save);
      Reopen();
      const auto loaded = Loaded(Store(), ItemKind::Task);
      ASSERT_EQ(loaded.size(), 1u);
      if (save == 0) c.expect(loaded[0]);
      auto task = Store().Items().TaskItems().at(0);
      task->SetBody("touched " + std::to_string(save));
      ASSERT_NO_THROW(task->Save());
    }
  }
}

// Found by fuzzing: what libical reads but cannot write back readably may also stand in a part
// of the file the store does not manage. The store writes only the lines of what it changed, so
// such a part stays as its writer left it and the file reads as before.
TEST_F(ForeignTest, WhatLibicalCannotWriteBackStaysAsWrittenWhenTheItemIsSaved) {
  Reopen();
  const fs::path file = CalendarFolder() / "foreign.ics";
  const std::string override = Lines({"BEGIN:VEVENT", "UID:meeting", "DTSTAMP:20080301",
                                      "RECURRENCE-ID:20080312T100000", "DTSTART:20080312T110000",
                                      "SUMMARY:Meeting\\, an hour later", "END:VEVENT"});
  WriteFile(file, Calendar(Lines({"BEGIN:VEVENT", "UID:meeting", "DTSTAMP:20080301T120000Z",
                                  "DTSTART:20080305T100000", "RRULE:FREQ=WEEKLY",
                                  "SUMMARY:Meeting", "END:VEVENT"}) +
                           override));
  Reopen();
  auto appointment = Store().Items().Appointments().at(0);
  appointment->SetSubject("Weekly meeting");
  ASSERT_NO_THROW(appointment->Save());
  Commit();
  EXPECT_THAT(ReadFile(file), HasSubstr(override));
  Reopen();
  EXPECT_EQ(Store().Items().Appointments().at(0)->Subject(), "Weekly meeting");
}

TEST_F(ForeignTest, AFileEditedElsewhereIsReadAsItNowIs) {
  const struct {
    const char* name;
    const char* lastModified;  // nullptr: the other program left it as it was
    DateTime expected;
  } cases[] = {
      // 16:15 UTC is 11:15 in New York, an hour after the store's own save at 10:15.
      {"with a later LAST-MODIFIED", "LAST-MODIFIED:20080305T161500Z",
       DateTime::At(2008, 3, 5, 11, 15)},
      // Seen in the second of the store's own save (the clock stands still): after that save.
      {"without touching LAST-MODIFIED", nullptr, DateTime::At(2008, 3, 5, 10, 15, 1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(StoreFolder());
    Reopen().NewTask("Call supplier")->Save();
    Close();

    const fs::path file = OnlyFile(TasksFolder());
    std::string text = ReplaceLine(ReadFile(file), "SUMMARY:", "SUMMARY:Call the supplier today");
    if (c.lastModified) text = ReplaceLine(text, "LAST-MODIFIED:", c.lastModified);
    WriteFile(file, text);

    Reopen();
    ASSERT_EQ(Store().Items().TaskItems().size(), 1u);
    const auto task = Store().Items().TaskItems()[0];
    EXPECT_EQ(task->Subject(), "Call the supplier today");
    EXPECT_EQ(task->LastModificationTime(), c.expected);
  }
}

TEST_F(ForeignTest, ACompanionGivesWayWhenAnotherProgramChangesItsProperty) {
  const struct {
    const char* name;
    std::function<void(TaskItem&)> arrange;
    const char* companion;  // as this store wrote it
    const char* edited;     // the standard property as the other program left it
    std::function<void(TaskItem&)> expect;
  } cases[] = {
      {"waiting, then completed", [](TaskItem& t) { t.SetStatus(3); }, "X-FERRYMARK-STATUS:WAITING",
       "STATUS:COMPLETED", [](TaskItem& t) { EXPECT_EQ(t.Status(), 2); }},
      {"deferred, then in process", [](TaskItem& t) { t.SetStatus(4); },
       "X-FERRYMARK-STATUS:DEFERRED", "STATUS:IN-PROCESS",
       [](TaskItem& t) { EXPECT_EQ(t.Status(), 1); }},
      {"personal, then confidential", [](TaskItem& t) { t.SetSensitivity(1); },
       "X-FERRYMARK-CLASS:PERSONAL", "CLASS:CONFIDENTIAL",
       [](TaskItem& t) { EXPECT_EQ(t.Sensitivity(), 3); }},
      {"nth day of the month, then weekly",
       [](TaskItem& t) { t.GetRecurrencePattern()->SetRecurrenceType(olRecursMonthNth); },
       "X-FERRYMARK-RRULE:3", "RRULE:FREQ=WEEKLY",
       [](TaskItem& t) { EXPECT_EQ(t.GetRecurrencePattern()->RecurrenceType(), olRecursWeekly); }},
      {"nth day of the month, then the 15th",
       [](TaskItem& t) { t.GetRecurrencePattern()->SetRecurrenceType(olRecursMonthNth); },
       "X-FERRYMARK-RRULE:3", "RRULE:FREQ=MONTHLY;BYMONTHDAY=15",
       [](TaskItem& t) { EXPECT_EQ(t.GetRecurrencePattern()->RecurrenceType(), olRecursMonthly); }},
      {"a padded subject, then renamed", [](TaskItem& t) { t.SetSubject("  padded  "); },
       "X-FERRYMARK-SUMMARY:", "SUMMARY:Renamed",
       [](TaskItem& t) { EXPECT_EQ(t.Subject(), "Renamed"); }},
      {"completed in the evening, then another day",
       [](TaskItem& t) { t.SetDateCompleted(DateTime::At(2008, 3, 5, 18, 0)); },
       "X-FERRYMARK-COMPLETED:20080305T180000", "COMPLETED:20080310T170000Z",
       // New York keeps daylight saving time from 9 March.
       [](TaskItem& t) { EXPECT_EQ(t.DateCompleted(), DateTime::At(2008, 3, 10, 13, 0)); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(StoreFolder());
    {
      auto task = Reopen().NewTask("task");
      c.arrange(*task);
      task->Save();
    }
    Close();
    const fs::path file = OnlyFile(TasksFolder());
    ASSERT_THAT(ReadFile(file), HasSubstr(c.companion));
    const std::string edited = c.edited;
    WriteFile(file, ReplaceLine(ReadFile(file), edited.substr(0, edited.find(':') + 1), edited));

    Reopen();
    auto task = Store().Items().TaskItems().at(0);
    c.expect(*task);
    // A save that changes something else drops the companion that no longer applies.
    task->SetPercentComplete(50);
    task->Save();
    Commit();
    EXPECT_THAT(ReadFile(file), Not(HasSubstr(c.companion)));
    Reopen();
    c.expect(*Store().Items().TaskItems().at(0));
  }
}

TEST_F(ForeignTest, TimesInUtcOrInAZoneBecomeLocalTime) {
  const struct {
    const char* name;
    std::string start;
    DateTime expected;
    bool allDay;
  } cases[] = {
      {"UTC", "DTSTART:20080305T150000Z", DateTime::At(2008, 3, 5, 10, 0), false},
      {"a zone libical knows", "DTSTART;TZID=America/Los_Angeles:20080305T070000",
       DateTime::At(2008, 3, 5, 10, 0), false},
      {"a zone of the file", "DTSTART;TZID=Europe/Berlin:20080305T160000",
       DateTime::At(2008, 3, 5, 10, 0), false},
      {"a zone nobody knows", "DTSTART;TZID=Mars/Olympus_Mons:20080305T100000",
       DateTime::At(2008, 3, 5, 10, 0), false},
      {"floating", "DTSTART:20080305T100000", DateTime::At(2008, 3, 5, 10, 0), false},
      {"a date", "DTSTART;VALUE=DATE:20080305", DateTime::At(2008, 3, 5), true},
  };
  Reopen();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& old : IcsFiles(CalendarFolder())) fs::remove(old);
    WriteFile(CalendarFolder() / "event.ics",
              Calendar(kBerlin + Lines({"BEGIN:VEVENT", "UID:event", "DTSTAMP:20080301T120000Z",
                                        c.start, "SUMMARY:Meeting", "END:VEVENT"})));
    Reopen();
    ASSERT_EQ(Store().Items().Appointments().size(), 1u);
    const auto appointment = Store().Items().Appointments()[0];
    EXPECT_EQ(appointment->Start(), c.expected);
    EXPECT_EQ(appointment->AllDayEvent(), c.allDay);
  }
}

// Found by fuzzing: libical writes some zone definitions otherwise than it read them. It reads a
// UTC offset of a day or more ("+9970" as 100:10) but writes it as 23:10, and it drops a carriage
// return from a zone's name, which may then name the zone of a time that named none of the file's.
// Such times keep reading as they first did, whatever else a save changes; a definition with an
// offset out of range is passed over.
TEST_F(ForeignTest, TimesKeepTheirReadingWhereLibicalWouldWriteTheirZoneOtherwise) {
  const auto replaced = [](std::string text, const std::string& from, const std::string& to) {
    return text.replace(text.find(from), from.size(), to);
  };
  const std::string berlinOutOfRange = replaced(kBerlin, "TZOFFSETTO:+0100", "TZOFFSETTO:+9970");
  const std::string unknownOutOfRange =
      replaced(replaced(kBerlin, "TZID:Europe/Berlin", "TZID:Atlantis/Capital"),
               "TZOFFSETFROM:+0100", "TZOFFSETFROM:-2400");
  const std::string nameWithCarriageReturn =
      replaced(replaced(kBerlin, "TZID:Europe/Berlin", "TZID:Europe/Ber\rlin"), "TZOFFSETTO:+0100",
               "TZOFFSETTO:+0500");
  const struct {
    const char* name;
    std::string zones;
    ItemKind kind;
    std::vector<std::string> lines;
    std::function<void(const memory::ItemData&)> expect;
  } cases[] = {
      // As libical's own Berlin: 10:00 there is 04:00 in New York.
      {"a task's start and due, in a zone libical knows by name",
       berlinOutOfRange,
       ItemKind::Task,
       {"DTSTART;TZID=Europe/Berlin:20080305T100000", "DUE;TZID=Europe/Berlin:20080307T100000"},
       [](const memory::ItemData& data) {
         EXPECT_EQ(data.startDate, DateTime::At(2008, 3, 5, 4, 0));
         EXPECT_EQ(data.dueDate, DateTime::At(2008, 3, 7, 4, 0));
       }},
      {"a task's creation time",
       berlinOutOfRange,
       ItemKind::Task,
       {"CREATED;TZID=Europe/Berlin:20080301T130000"},
       [](const memory::ItemData& data) {
         EXPECT_EQ(data.creationTime, DateTime::At(2008, 3, 1, 7, 0));
       }},
      // As a zone nobody knows: floating.
      {"an event's start, in a zone only the file defines",
       unknownOutOfRange,
       ItemKind::Appointment,
       {"DTSTART;TZID=Atlantis/Capital:20080305T100000"},
       [](const memory::ItemData& data) {
         EXPECT_EQ(data.start, DateTime::At(2008, 3, 5, 10, 0));
       }},
      {"a task's start, beside a definition whose name holds a carriage return",
       nameWithCarriageReturn,
       ItemKind::Task,
       {"DTSTART;TZID=Europe/Berlin:20080305T100000"},
       [](const memory::ItemData& data) {
         EXPECT_EQ(data.startDate, DateTime::At(2008, 3, 5, 4, 0));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(StoreFolder());
    Reopen();
    const bool task = c.kind == ItemKind::Task;
    const fs::path file = (task ? TasksFolder() : CalendarFolder()) / "foreign.ics";
    const std::string component = task ? "VTODO" : "VEVENT";
    std::string item = Lines(
        {"BEGIN:" + component, "UID:foreign", "DTSTAMP:20080301T120000Z", "SUMMARY:Plan trip"});
    for (const auto& line : c.lines) item += Lines({line});
    item += Lines({"END:" + component});
    WriteFile(file, Calendar(c.zones + item));
    for (int save = 0; save < 3; ++save) {
      SCOPED_TRACE(save);
      Reopen();
      const auto loaded = Loaded(Store(), c.kind);
      ASSERT_EQ(loaded.size(), 1u);
      c.expect(loaded[0]);
      std::shared_ptr<OutlookItem> saved;
      if (task) {
        saved = Store().Items().TaskItems().at(0);
      } else {
        saved = Store().Items().Appointments().at(0);
      }
      saved->SetBody("touched " + std::to_string(save));
      saved->Save();
    }
    Commit();
    EXPECT_THAT(ReadFile(file), HasSubstr("BEGIN:VTIMEZONE\r\n")) << "the definition is kept";
  }
}

TEST_F(ForeignTest, AMovedEventKeepsItsLength) {
  Reopen();
  const fs::path file = CalendarFolder() / "event.ics";
  WriteFile(file, Calendar(Lines({"BEGIN:VEVENT", "UID:event", "DTSTAMP:20080301T120000Z",
                                  "DTSTART:20080305T100000", "DTEND:20080305T113000",
                                  "SUMMARY:Meeting", "END:VEVENT"})));
  Reopen();
  auto appointment = Store().Items().Appointments().at(0);
  appointment->SetStart(DateTime::At(2008, 3, 6, 9, 0));
  appointment->Save();
  Commit();
  const std::string text = ReadFile(file);
  EXPECT_THAT(text, HasSubstr("DTSTART:20080306T090000\r\n"));
  EXPECT_THAT(text, HasSubstr("DURATION:PT1H30M\r\n"));
  EXPECT_THAT(text, Not(HasSubstr("DTEND")));
}

// A rule the object model cannot say in full stays as written while the item keeps its kind of
// recurrence, and gives way to the plain rule once the kind is changed.
TEST_F(ForeignTest, ARuleIsReplacedOnlyWhenTheKindOfRecurrenceChanges) {
  Reopen();
  const fs::path file = CalendarFolder() / "event.ics";
  WriteFile(file,
            Calendar(Lines({"BEGIN:VEVENT", "UID:event", "DTSTAMP:20080301T120000Z",
                            "DTSTART:20080310T090000", "SUMMARY:Stand-up",
                            "RRULE:FREQ=WEEKLY;COUNT=10;INTERVAL=2;BYDAY=MO,WE", "END:VEVENT"})));
  Reopen();
  auto appointment = Store().Items().Appointments().at(0);
  appointment->ClearRecurrencePattern();
  appointment->GetRecurrencePattern()->SetRecurrenceType(olRecursWeekly);
  appointment->Save();
  Commit();
  EXPECT_THAT(ReadFile(file),
              HasSubstr("\r\nRRULE:FREQ=WEEKLY;COUNT=10;INTERVAL=2;BYDAY=MO,WE\r\n"));

  appointment = Store().Items().Appointments().at(0);
  appointment->GetRecurrencePattern()->SetRecurrenceType(olRecursMonthly);
  appointment->Save();
  Commit();
  EXPECT_THAT(ReadFile(file), HasSubstr("\r\nRRULE:FREQ=MONTHLY\r\n"));
  EXPECT_THAT(ReadFile(file), Not(HasSubstr("INTERVAL")));
}

// Events were once written without DTSTART when they stood on the none date; readers skip such
// an event. It reads as the none date, and its next save states that day.
TEST_F(ForeignTest, AnEventWithoutAStartGainsOneWhenSaved) {
  Reopen();
  const fs::path file = CalendarFolder() / "event.ics";
  WriteFile(file, Calendar(Lines({"BEGIN:VEVENT", "UID:event", "DTSTAMP:20080301T120000Z",
                                  "SUMMARY:Meeting", "X-FERRYMARK-ALL-DAY:TRUE", "END:VEVENT"})));
  Reopen();
  auto appointment = Store().Items().Appointments().at(0);
  EXPECT_EQ(appointment->Start(), NoneDate());
  EXPECT_TRUE(appointment->AllDayEvent());
  appointment->SetBody("touched");
  appointment->Save();
  Commit();
  const std::string text = ReadFile(file);
  EXPECT_THAT(text, HasSubstr("\r\nDTSTART;VALUE=DATE:45010101\r\n"));
  EXPECT_THAT(text, Not(HasSubstr("X-FERRYMARK-ALL-DAY")));
  Reopen();
  EXPECT_EQ(Store().Items().Appointments().at(0)->Start(), NoneDate());
  EXPECT_TRUE(Store().Items().Appointments().at(0)->AllDayEvent());
}

TEST_F(ForeignTest, FilesWithOtherShapesAreHandled) {
  Reopen();
  const std::string event = Calendar(Lines(
      {"BEGIN:VEVENT", "UID:event", "DTSTAMP:20080301T120000Z", "SUMMARY:Meeting", "END:VEVENT"}));
  const fs::path eventAmongTasks = TasksFolder() / "event.ics";
  WriteFile(eventAmongTasks, event);
  const fs::path withoutUid = TasksFolder() / "no-uid.ics";
  WriteFile(withoutUid, Calendar(Lines({"BEGIN:VTODO", "SUMMARY:No UID", "END:VTODO"})));
  const fs::path recurring = TasksFolder() / "recurring.ics";
  WriteFile(recurring, Calendar(Lines({"BEGIN:VTODO", "UID:r", "RECURRENCE-ID:20080312T100000",
                                       "SUMMARY:One occurrence", "END:VTODO", "BEGIN:VTODO",
                                       "UID:r", "DTSTART:20080305T100000", "RRULE:FREQ=WEEKLY",
                                       "SUMMARY:Every week", "END:VTODO"})));
  const fs::path notes = TasksFolder() / "notes.txt";
  WriteFile(notes, "not a calendar file");
  // Components nested as deep as the store takes them: the calendar, the item and 62 more. The
  // item loads and saves like any other, and the components stay as they were.
  std::string groups;
  for (int i = 0; i < 62; ++i)
    groups = Lines({"BEGIN:X-APP-GROUP"}) + groups + "END:X-APP-GROUP\r\n";
  const fs::path deep = TasksFolder() / "deep.ics";
  WriteFile(deep, Calendar(Lines({"BEGIN:VTODO", "UID:deep", "SUMMARY:Deep"}) + groups +
                           Lines({"END:VTODO"})));

  Reopen();
  std::vector<std::string> subjects;
  for (const auto& task : Store().Items().TaskItems()) subjects.push_back(task->Subject());
  EXPECT_EQ(subjects, (std::vector<std::string>{"Deep", "No UID", "Every week"}));
  for (const auto& task : Store().Items().TaskItems()) {
    task->SetBody("touched");
    task->Save();
  }
  Commit();
  EXPECT_EQ(ReadFile(eventAmongTasks), event) << "not an item of its folder: left alone";
  EXPECT_THAT(ReadFile(withoutUid), HasSubstr("UID:"));
  const std::string occurrences = ReadFile(recurring);
  EXPECT_THAT(occurrences, HasSubstr("SUMMARY:One occurrence\r\n"));
  EXPECT_THAT(occurrences, HasSubstr("RECURRENCE-ID:20080312T100000\r\n"));
  EXPECT_THAT(ReadFile(deep), HasSubstr(groups));
  EXPECT_EQ(IcsFiles(TasksFolder()).size(), 4u) << "no file was added";

  Reopen();
  EXPECT_EQ(Store().Items().TaskItems().size(), 3u);
}

}  // namespace
}  // namespace ferrymark::stores::vdir::testing
