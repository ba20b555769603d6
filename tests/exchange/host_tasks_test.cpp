/*
 * Covers the way between a host's list of tasks and the single string the control exchanges:
 * joining and splitting a list, and merging a pass's result string back into it. A task is a row
 * of 18 text fields joined by bars, and tasks follow one another with the same bar, so position
 * alone gives a field its meaning. The helpers build rows and their expected text independently of
 * the functions under test.
 */
#include "ferrymark/exchange/host_tasks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ferrymark/platform/error.h"
#include "host_tasks.h"

namespace ferrymark::exchange {
namespace {

// Two types share a name here: testing::HostTask has named members, and its Fields() turns them
// into the row of texts that the exchange functions take.
HostTask Task(const std::string& id, const std::string& title) {
  testing::HostTask task;
  task.t_ID = id;
  task.title = title;
  return task.Fields();
}

// The task's fields joined as the control writes a record, flags given as the test sets them.
std::string Joined(const HostTask& task) {
  std::string text;
  // The bar goes in front of each field but the first, so 18 fields give 17 bars and an empty
  // field still keeps its place.
  for (std::size_t k = 0; k < task.size(); ++k) text += (k == 0 ? "" : "|") + task[k];
  return text;
}

// Takes the row by value, so the caller's task stays as it is and can serve as the basis for
// several variants.
HostTask WithFlags(HostTask task, const char* ft_Date, const char* sen) {
  task[field::ft_Date] = ft_Date;
  task[field::sen] = sen;
  return task;
}

TEST(HostTasks, AListBecomesOneTaskStringAndBack) {
  const HostTask blankFirst = Task("", "no identity");
  const struct {
    const char* name;
    std::vector<HostTask> tasks;
    std::string text;
  } cases[] = {
      {"no tasks", {}, ""},
      {"one task", {Task("1", "One")}, Joined(Task("1", "One"))},
      {"two tasks",
       {Task("1", "One"), Task("2", "Two")},
       Joined(Task("1", "One")) + "|" + Joined(Task("2", "Two"))},
      {"an empty first field keeps its place", {blankFirst}, Joined(blankFirst)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TaskStringOf(c.tasks), c.text);
    // The same text must lead back to the same list, including no tasks from "" and one task from
    // a text that starts with a bar.
    EXPECT_EQ(HostTasksOf(c.text), c.tasks);
  }
  EXPECT_EQ(HostTasksOf(Joined(Task("1", "One")) + "|"), std::vector<HostTask>{Task("1", "One")})
      << "one trailing separator is tolerated";
}

// Left as typed, the bar would make 19 fields of 18. It is written as the broken bar U+00A6
// instead.
TEST(HostTasks, ATypedSeparatorCannotShiftTheFieldsAfterIt) {
  EXPECT_EQ(TaskStringOf({Task("3", "A|B")}), Joined(Task("3", "A\u00A6B")));
}

TEST(HostTasks, FieldsThatAreNoWholeNumberOfTasksAreReportedNotDropped) {
  // These texts have 1, 20 and 20 pieces. The last one shows that a second trailing bar is no
  // longer tolerated.
  for (const std::string& text : {std::string("just a title"), Joined(Task("1", "One")) + "|2|Two",
                                  Joined(Task("1", "One")) + "||"}) {
    SCOPED_TRACE(text);
    try {
      HostTasksOf(text);
      // Records the failure without leaving the test, so the remaining texts are still tried.
      ADD_FAILURE() << "no failure";
    } catch (const Error& e) {
      EXPECT_NE(e.Description().find("not a whole number of tasks of 18 fields"), std::string::npos)
          << e.Description();
    }
  }
}

// A record carries its flags as True and False, the host's list as 1 and 0. A match replaces the
// whole row: the task "3abc" takes the stored title and also the stored identity "3".
TEST(HostTasks, EachRecordReplacesTheTaskWithItsIdentityInTheHostsForm) {
  const HostTask one = Task("1", "One");
  const HostTask two = Task("2", "Two");
  const HostTask three = Task("3", "Three");
  const HostTask twoStored = WithFlags(Task("2", "Two, as the store holds it"), "True", "False");
  const HostTask twoApplied = WithFlags(twoStored, "1", "0");
  const HostTask nineStored = WithFlags(Task("9", "Known only to the store"), "False", "True");
  const HostTask nineApplied = WithFlags(nineStored, "0", "1");
  HostTask lettered = Task("3abc", "Identity with letters");
  const HostTask threeStored = WithFlags(Task("3", "Three, as stored"), "False", "False");

  const struct {
    const char* name;
    std::vector<HostTask> tasks;
    std::string result;
    std::size_t records;
    std::vector<HostTask> after;
  } cases[] = {
      {"an empty result changes nothing", {one, two}, "", 0, {one, two}},
      {"matched by t_ID, flags as numbers, the others kept in their places",
       {one, two, three},
       Joined(twoStored),
       1,
       {one, twoApplied, three}},
      {"a record no task holds is added at the end",
       {one, two},
       Joined(nineStored),
       1,
       {one, two, nineApplied}},
      {"records in any order",
       {one, two},
       Joined(nineStored) + "|" + Joined(twoStored),
       2,
       {one, twoApplied, nineApplied}},
      {"identities compare as the number they start with",
       {lettered},
       Joined(threeStored),
       1,
       {WithFlags(threeStored, "0", "0")}},
      {"tasks sharing an identity take its records in turn",
       {two, one, two},
       Joined(twoStored) + "|" + Joined(WithFlags(twoStored, "False", "True")),
       2,
       {twoApplied, one, WithFlags(twoStored, "0", "1")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A copy, since ApplyResultString changes the list in place and the case table is const.
    std::vector<HostTask> tasks = c.tasks;
    EXPECT_EQ(ApplyResultString(tasks, c.result), c.records);
    EXPECT_EQ(tasks, c.after);
  }
}

// The first record is whole and would match task 1, but the text has 20 fields in all. The error
// must come before any record is applied, or the title would read "Changed".
TEST(HostTasks, AResultOfBrokenRecordsChangesNothing) {
  std::vector<HostTask> tasks = {Task("1", "One")};
  EXPECT_THROW(ApplyResultString(tasks, Joined(Task("1", "Changed")) + "|2|Cut short"), Error);
  EXPECT_EQ(tasks, std::vector<HostTask>{Task("1", "One")});
}

}  // namespace
}  // namespace ferrymark::exchange
