/*
 * Writes appointments of many shapes through the store, then lets the khal command read the
 * resulting calendar folder and checks the lines it prints. Events are committed before the first
 * listing, because khal sees only what is in the folder. Each listing writes a configuration, runs
 * khal through a shell and gathers its error output in a field that the test examines last.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "ferrymark/outlook/object_model.h"
#include "vdir_fixture.h"

// khal, a calendar program that reads vdir folders, lists every event the store writes.
namespace ferrymark::stores::vdir::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using namespace outlook;

// The shell's exit status is 0 only if it finds the command, so a shell that cannot start also
// counts as khal being absent.
bool HasKhal() {
  return std::system("command -v khal >/dev/null 2>&1") == 0;
}

// What a command writes to its standard output.
std::string OutputOf(const std::string& command) {
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  char buffer[4096];
  // A read of zero bytes ends the loop; the count is passed to append because the buffer has no
  // terminator.
  while (const std::size_t read = std::fread(buffer, 1, sizeof buffer, pipe)) {
    output.append(buffer, read);
  }
  ::pclose(pipe);
  return output;
}

class KhalTest : public VdirTest {
 protected:
  // Lists the events of the store's calendar between two days, one "<start> <title>" a line.
  std::string List(const char* from, const char* to) {
    const fs::path config = temporary.Path() / "khal.conf";
    // The cache path keeps khal's database inside the temporary folder. The formats fix how
    // {start} prints: 10:15:30 on 5 March 2008 becomes "2008-03-05 10:15".
    WriteFile(config, "[calendars]\n[[store]]\npath = " + CalendarFolder().string() +
                          "\n[sqlite]\npath = " + (temporary.Path() / "khal.db").string() +
                          "\n[locale]\ndateformat = %Y-%m-%d\nlongdateformat = %Y-%m-%d\n"
                          "timeformat = %H:%M\ndatetimeformat = %Y-%m-%d %H:%M\n"
                          "longdatetimeformat = %Y-%m-%d %H:%M\n");
    const fs::path errors = temporary.Path() / "khal.err";
    const std::string output =
        // khal sets the environment's locale, which may not be installed; C.UTF-8 always is.
        OutputOf("LC_ALL=C.UTF-8 khal -c '" + config.string() + "' list --format '{start} {title}' " +
                 "--day-format '' " + from + " " + to + " 2>'" + errors.string() + "'");
    // Appended, because the redirection empties the file on each run and a second listing would
    // otherwise lose the first one's errors.
    khalErrors += ReadFile(errors);
    return output;
  }

  std::string khalErrors;
};

TEST_F(KhalTest, ListsEveryEventTheStoreWrites) {
  if (!HasKhal()) GTEST_SKIP() << "khal is not installed";
  {
    auto store = NewStore();
    Session session(*store);
    const auto add = [&](const std::string& subject, DateTime start, bool allDay,
                         std::optional<int> recurrence = std::nullopt) {
      auto appointment = session.NewAppointment(subject);
      appointment->SetStart(start);
      appointment->SetAllDayEvent(allDay);
      if (recurrence) appointment->GetRecurrencePattern()->SetRecurrenceType(*recurrence);
      appointment->Save();
    };
    add("All day", DateTime::At(2008, 3, 5), true);
    add("At a time", DateTime::At(2008, 3, 5, 10, 15, 30), false);
    // The time of day survives the all-day flag: this one is expected at 09:00, while the next, at
    // midnight without the flag, shows 00:00.
    add("All day at nine", DateTime::At(2008, 3, 5, 9, 0), true);
    add("Midnight, not all day", DateTime::At(2008, 3, 6), false);
    add("Daily", DateTime::At(2008, 3, 7), true, olRecursDaily);
    add("Weekly", DateTime::At(2008, 3, 7, 8, 0), false, olRecursWeekly);
    add("Monthly", DateTime::At(2008, 3, 7), true, olRecursMonthly);
    // No weekday or ordinal is set here, only the start, and 14 March 2008 is the second Friday.
    add("Second Friday", DateTime::At(2008, 3, 14), true, olRecursMonthNth);
    add("Yearly", DateTime::At(2008, 3, 7), true, olRecursYearly);
    add("First Friday of March", DateTime::At(2008, 3, 7), true, olRecursYearNth);
    add("Call, then; write\\ \"now\"", DateTime::At(2008, 3, 8), true);
    add("No date, all day", NoneDate(), true);
    add("No date", NoneDate(), false);
    session.Commit();
  }

  const std::string year2008 = List("2008-03-01", "2008-12-31");
  for (const char* line :
       {"2008-03-05 All day", "2008-03-05 10:15 At a time", "2008-03-05 09:00 All day at nine",
        "2008-03-06 00:00 Midnight, not all day", "2008-03-07 Daily", "2008-03-08 Daily",
        "2008-03-07 08:00 Weekly", "2008-03-14 08:00 Weekly", "2008-03-07 Monthly",
        "2008-04-07 Monthly", "2008-03-14 Second Friday", "2008-03-07 Yearly",
        "2008-03-07 First Friday of March", "2008-03-08 Call, then; write\\ \"now\""}) {
    // The line end keeps "2008-03-05 All day" from matching a longer title that begins the same
    // way.
    EXPECT_THAT(year2008, HasSubstr(std::string(line) + "\n"));
  }
  // Events without a date are expected on 4501-01-01, with no time even when not all day.
  const std::string noneDay = List("4500-12-31", "4501-01-02");
  EXPECT_THAT(noneDay, HasSubstr("4501-01-01 No date, all day\n"));
  EXPECT_THAT(noneDay, HasSubstr("4501-01-01 No date\n"));
  EXPECT_THAT(khalErrors, Not(HasSubstr("Skipping")));
  // Leaving off the first letter matches both "Error" and "error".
  EXPECT_THAT(khalErrors, Not(HasSubstr("rror")));
}

}  // namespace
}  // namespace ferrymark::stores::vdir::testing
