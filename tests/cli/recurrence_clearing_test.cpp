#include <chrono>
#include <cstdio>
#include <memory>
#include <regex>
#include <string>

#include "cli_fixture.h"
#include "second_client.h"
#include "test_servers.h"

// A host task that loses its recurrence takes with it what other programs hung on the rule:
// left behind, an excluded or added date and a moved occurrence describe occurrences the item no
// longer has, and calendars show them as strays.
namespace ferrymark::cli {
namespace {

using stores::caldav::testing::TestServer;

// The date at the start of an iCalendar date or date-time value, `days` later, in the same form.
std::string DaysLater(const std::string& value, int days) {
  using namespace std::chrono;
  const year_month_day date{year{std::stoi(value.substr(0, 4))},
                            month{static_cast<unsigned>(std::stoi(value.substr(4, 2)))},
                            day{static_cast<unsigned>(std::stoi(value.substr(6, 2)))}};
  const year_month_day later{sys_days{date} + std::chrono::days{days}};
  char text[16];
  std::snprintf(text, sizeof text, "%04d%02u%02u", static_cast<int>(later.year()),
                static_cast<unsigned>(later.month()), static_cast<unsigned>(later.day()));
  return text + value.substr(8);
}

// A phone's exceptions to a recurring item: an occurrence left out, one added, one moved.
std::string WithExceptions(const std::string& text, const std::string& component) {
  std::smatch start;
  std::smatch uid;
  if (!std::regex_search(text, start, std::regex("\r?\nDTSTART([^:\r\n]*):([^\r\n]+)")) ||
      !std::regex_search(text, uid, std::regex("\r?\nUID:([^\r\n]+)"))) {
    ADD_FAILURE() << "no DTSTART or UID in " << text;
    return text;
  }
  const std::string parameters = start[1].str();
  const std::string first = start[2].str();
  std::string edited = text;
  const std::string moved =
      "BEGIN:" + component + "\r\nUID:" + uid[1].str() + "\r\nRECURRENCE-ID" + parameters + ":" +
      DaysLater(first, 14) + "\r\nDTSTART" + parameters + ":" + DaysLater(first, 15) +
      "\r\nDTSTAMP:20080301T000000Z\r\nSUMMARY:Moved occurrence\r\nEND:" + component + "\r\n";
  edited.insert(edited.rfind("END:VCALENDAR"), moved);
  edited.insert(static_cast<std::size_t>(start.position(0) + start.length(0)),
                "\r\nEXDATE" + parameters + ":" + DaysLater(first, 7) + "\r\nRDATE" + parameters +
                    ":" + DaysLater(first, 3));
  return edited;
}

class RecurrenceClearing : public OverPersistedStore {
 protected:
  Outcome Pass(const testing::HostTask& task) {
    return Ferrymark({"sync", "--store", location_, "--locale", "en_US"},
                     testing::TaskString({task}));
  }
};

TEST_P(RecurrenceClearing, ARuleClearedTakesItsExceptionsAndMovedOccurrencesAlong) {
  testing::HostTask task = Task(1);
  task.r_ID = "2";  // weekly
  const Outcome made = Pass(task);
  ASSERT_EQ(made.status, 0) << made.err;
  for (const char* component : {"VTODO", "VEVENT"}) {
    ASSERT_TRUE(other_->Rewrite(
        1, component, [&](const std::string& text) { return WithExceptions(text, component); }));
    const auto edited = other_->Text(1, component);
    ASSERT_TRUE(edited);
    ASSERT_NE(edited->find("RRULE:FREQ=WEEKLY"), std::string::npos) << *edited;
    ASSERT_NE(edited->find("RECURRENCE-ID"), std::string::npos) << *edited;
    ASSERT_NE(edited->find("EXDATE"), std::string::npos) << *edited;
  }

  // Without a start date the host task can have no rule.
  task.s_Date = "";
  task.mod_Time = "12/31/2040 10:00:00 AM";
  const Outcome cleared = Pass(task);
  ASSERT_EQ(cleared.status, 0) << cleared.err;
  for (const char* component : {"VTODO", "VEVENT"}) {
    const auto text = other_->Text(1, component);
    ASSERT_TRUE(text) << component;
    for (const char* gone : {"RRULE", "EXDATE", "RDATE", "RECURRENCE-ID", "Moved occurrence"}) {
      EXPECT_EQ(text->find(gone), std::string::npos) << gone << " in " << *text;
    }
    EXPECT_NE(text->find("BEGIN:" + std::string(component)), std::string::npos) << *text;
  }
}

INSTANTIATE_TEST_SUITE_P(Stores, RecurrenceClearing, ::testing::ValuesIn(PersistedStores()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ferrymark::cli
