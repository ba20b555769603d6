#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ferrymark/outlook/linked_properties.h"
#include "ferrymark/platform/error.h"
#include "foreign_lines.h"
#include "stores/ical/content_lines.h"
#include "stores/ical/ical.h"
#include "stores/ical/mapping.h"
#include "vdir_fixture.h"

// A save of another program's item writes only the lines of what it changed.
namespace ferrymark::stores::vdir::testing {
namespace {

using memory::ItemKind;
using stores::testing::ForeignLines;
using stores::testing::ForeignLinesTable;
using ::testing::HasSubstr;
using namespace std::string_literals;

TEST(KeptLinesTable, EachCaseHoldsItsKeptTextAsWritten) {
  for (const ForeignLines& c : ForeignLinesTable()) {
    EXPECT_THAT(c.resource, HasSubstr(c.kept)) << c.name;
  }
}

class KeptLinesTest : public VdirTest {};

TEST_F(KeptLinesTest, ForeignContentIsKeptByteForByteWhenTheItemIsSaved) {
  for (const ForeignLines& c : ForeignLinesTable()) {
    SCOPED_TRACE(std::string(c.name) + (c.kind == ItemKind::Task ? ", task item" : ", event"));
    fs::remove_all(StoreFolder());
    {
      auto store = NewStore();
      Session makesTheFolders(*store);
    }
    const fs::path file =
        (c.kind == ItemKind::Task ? TasksFolder() : CalendarFolder()) / "foreign.ics";
    WriteFile(file, c.resource);
    {
      auto store = NewStore();
      Session session(*store);
      std::shared_ptr<outlook::OutlookItem> item;
      if (c.kind == ItemKind::Task) {
        auto task = store->Items().TaskItems().at(0);
        task->SetDueDate(DateTime::At(2008, 3, 9));
        task->SetStatus(1);
        item = task;
      } else {
        auto appointment = store->Items().Appointments().at(0);
        appointment->SetStart(DateTime::At(2008, 3, 9, 11, 0));
        item = appointment;
      }
      // What a pass carries from the host: every field the item has.
      item->SetSubject("Plan the trip");
      item->SetBody("Train or plane");
      item->SetImportance(2);
      item->SetSensitivity(2);
      item->UserProperties()->Add("CVFirmTargetDate", outlook::olYesNo)->SetValue(true);
      item->Save();
      session.Commit();
    }
    const std::string text = ReadFile(file);
    EXPECT_THAT(text, HasSubstr(c.kept));
    EXPECT_THAT(text, HasSubstr("\r\nSUMMARY:Plan the trip\r\n"));
    EXPECT_THAT(text, HasSubstr("\r\nDESCRIPTION:Train or plane\r\n"));

    auto store = NewStore();
    Session session(*store);
    const auto again = Loaded(*store, c.kind);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].subject, "Plan the trip");
    EXPECT_EQ(again[0].importance, 2);
  }
}

// The last guard: text in which the item's lines cannot be placed so that the file reads as the
// item is refused with the reason, never written lossily.
TEST(KeptText, WhatWouldNotReadAsTheItemIsRefused) {
  const std::string read = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Other//EN\r\n"
                           "BEGIN:VTODO\r\nUID:a\r\nSUMMARY:Plan trip\r\nEND:VTODO\r\n"
                           "END:VCALENDAR\r\n";
  const auto calendar = ical::ParseText(read);
  icalcomponent* item = ical::ItemComponent(calendar.get(), ItemKind::Task);
  const ical::PropertyLines before = ical::ItemPropertyLines(item);
  icalcomponent_set_summary(item, "Plan the trip");
  EXPECT_THAT(ical::KeptText(read, ItemKind::Task, before, item), HasSubstr("SUMMARY:Plan the trip"));

  const struct {
    const char* name;
    std::string text;
    const char* reason;
  } cases[] = {
      {"the item is gone from the text", "BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n",
       "its text holds no item"},
      {"a component left open in the text",
       "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Other//EN\r\nBEGIN:VTODO\r\nUID:a\r\n"
       "SUMMARY:Plan trip\r\nBEGIN:VALARM\r\nEND:VTODO\r\nEND:VCALENDAR\r\n",
       "no complete iCalendar object"},
      {"a second item before the one read",
       "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Other//EN\r\nBEGIN:VTODO\r\nUID:b\r\n"
       "END:VTODO\r\nBEGIN:VTODO\r\nUID:a\r\nSUMMARY:Plan trip\r\nEND:VTODO\r\n"
       "END:VCALENDAR\r\n",
       "would read otherwise"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      ical::KeptText(c.text, ItemKind::Task, before, item);
      ADD_FAILURE() << "written";
    } catch (const Error& error) {
      EXPECT_THAT(error.Description(), HasSubstr(c.reason));
    }
  }
}

// A text whose line ends an XML parser turned into bare LF (a server's calendar-multiget), or
// that another program wrote so, is saved with CR LF on every line, the kept ones included,
// and a folded kept line stays folded where it was.
TEST(KeptText, KeptLinesEndInCrlfWhateverTheirLineEndsWere) {
  const std::string read =
      "BEGIN:VCALENDAR\nVERSION:2.0\nPRODID:-//Phone//EN\nBEGIN:VTODO\nUID:a\n"
      "SUMMARY:Plan trip\nX-PHONE-NOTE:a long note that the phone\n  folded\r\nEND:VTODO\n"
      "END:VCALENDAR";
  const auto calendar = ical::ParseText(read);
  icalcomponent* item = ical::ItemComponent(calendar.get(), ItemKind::Task);
  const ical::PropertyLines before = ical::ItemPropertyLines(item);
  icalcomponent_set_summary(item, "Plan the trip");

  const std::string written = ical::KeptText(read, ItemKind::Task, before, item);

  EXPECT_EQ(written,
            "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Phone//EN\r\nBEGIN:VTODO\r\nUID:a\r\n"
            "SUMMARY:Plan the trip\r\nX-PHONE-NOTE:a long note that the phone\r\n  folded\r\n"
            "END:VTODO\r\nEND:VCALENDAR\r\n");
}

}  // namespace
}  // namespace ferrymark::stores::vdir::testing
