/*
 * Drives the control's sync pass through HostHarness and checks what the store, the message boxes,
 * the container's events and the view show afterwards. A test builds HostTask values, joins them
 * into the task string and either hands it to host.Sync, which gives back the Tasking text left
 * after the pass, or sets Tasking and clicks cmdSync itself. Failures are planned on the store and
 * answers on the boxes before the pass starts. The result is then split into pieces or parsed back
 * into tasks, so one test covers both the stored items and the text the host receives.
 */
#include "ferrymark/sync/sync_pass.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "control_harness.h"
#include "control_probe.h"
#include "ferrymark/exchange/task_string.h"
#include "ferrymark/outlook/linked_properties.h"
#include "host_tasks.h"

namespace ferrymark::sync {
namespace {

using control::ControlProbe;
using testing::HostHarness;
using testing::HostTask;
using testing::TaskString;

// The default due date is a real one, so Task(n) leads to a task item and an appointment. Pass ""
// to get the task item alone. Fields not set here, mod_Time among them, keep HostTask's defaults.
HostTask Task(int id, std::string due = "3/5/2008") {
  HostTask task;
  task.t_ID = std::to_string(id);
  task.title = "Task " + std::to_string(id);
  task.d_Date = std::move(due);
  return task;
}

// Keeps the order of the items, so a comparison with the result checks their order in the store as
// well as their subjects.
std::vector<std::string> Subjects(const std::vector<std::shared_ptr<outlook::TaskItem>>& items) {
  std::vector<std::string> subjects;
  for (const auto& item : items) subjects.push_back(item->Subject());
  return subjects;
}

// Gives the error box as boxes.shown records it: the kind of box, a colon, then the text. The
// wording is spelled out instead of taken from SyncErrorPrompt, so a change to the product's text
// makes these tests fail.
std::string Prompt(const std::string& description) {
  return "YesNo: Error occurred During Sync \r\nMessage: " + description +
         "\r\nDo you want to continue?";
}

// GoogleTest constructs the fixture anew for each test, so no items, events or box records carry
// over between tests. Tests that loop over cases create a harness per case for the same reason.
class SyncPassTest : public ::testing::Test {
 protected:
  HostHarness host;
};

TEST_F(SyncPassTest, WithoutTasksTheUserIsToldAndRanOnceFollowsTheBox) {
  for (const char* text : {"", "no separator at all"}) {
    SCOPED_TRACE(text);
    HostHarness h;
    std::vector<std::string> eventsWhileBoxOpen;
    // Copies the events at the moment the box is open. Seeing StartSync alone there proves that
    // RanOnce waits until the user has closed the box; the event list read after the pass could
    // not show that order.
    h.boxes.whileOkIsOpen = [&] { eventsWhileBoxOpen = h.container.events; };
    EXPECT_EQ(h.Sync(text), text) << "Tasking is left as it was";
    EXPECT_EQ(h.boxes.shown,
              (std::vector<std::string>{"OK: No Corvanta Tasks Received, Exiting Sync"}));
    EXPECT_EQ(eventsWhileBoxOpen, (std::vector<std::string>{"StartSync"}));
    EXPECT_EQ(h.container.events, (std::vector<std::string>{"StartSync", "RanOnce"}));
    EXPECT_EQ(ControlProbe::lblCaptionState(*h.control).Caption(), "Sync Complete");
    EXPECT_TRUE(ControlProbe::lblCaptionState(*h.control).Visible());
    EXPECT_FALSE(ControlProbe::SyncProgressState(*h.control).Visible());
    EXPECT_FALSE(ControlProbe::cmdSyncState(*h.control).Enabled());
    EXPECT_TRUE(h.view.ProgressValues().empty()) << "the bar never advanced";
  }
}

TEST_F(SyncPassTest, ANewControlsIntegerZeroIsNoTasksEither) {
  // Tasking is not set in this test, so the pass meets the control's initial value. It reads as
  // "0", which is not empty text but holds no task either, and the user gets one box.
  auto& control = host.Create();
  control.cmdSync_Click();
  EXPECT_EQ(control.Tasking(), "0");
  EXPECT_EQ(host.boxes.shown.size(), 1u);
}

TEST_F(SyncPassTest, AHostMaySetTheTaskStringInItsStartSyncHandler) {
  auto& control = host.Create();
  // The handler runs inside the click, while StartSync is being raised. The pass therefore has to
  // read Tasking after that event; a copy taken before it would miss task 7.
  host.container.onStartSync = [&] { control.SetTasking(TaskString({Task(7)})); };
  control.cmdSync_Click();
  ASSERT_EQ(host.store.TaskItems().size(), 1u);
  EXPECT_EQ(host.store.TaskItems()[0]->Subject(), "Task 7");
  EXPECT_EQ(ControlProbe::PassText(control), TaskString({Task(7)}));
}

TEST_F(SyncPassTest, AnUnlinkedTaskGetsAnAppointmentOnlyWhenItHasARealDueDate) {
  // Outlook uses 1 January 4501 for "no date", so that text counts as no due date, just like words
  // or an empty field. The task item is created in all four cases; only the appointment depends on
  // the date.
  const struct {
    const char* due;
    std::size_t appointments;
  } cases[] = {{"3/5/2008", 1}, {"01/01/4501", 0}, {"someday", 0}, {"", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.due);
    HostHarness h;
    const std::string result = h.Sync(TaskString({Task(3, c.due)}));
    EXPECT_EQ(h.store.TaskItems().size(), 1u);
    EXPECT_EQ(h.store.Appointments().size(), c.appointments);
    const auto pieces = exchange::SplitTaskString(result);
    // One record is 18 pieces, so this also proves that exactly one record came back.
    ASSERT_EQ(pieces.size(), 18u);
    EXPECT_EQ(pieces[0], "3");
    EXPECT_EQ(pieces[1], "Task 3");
  }
}

TEST_F(SyncPassTest, TheResultReplacesTheTaskStringWithoutBeingAnnounced) {
  auto& control = host.Create();
  control.SetTasking(TaskString({Task(1), Task(2)}));
  control.cmdSync_Click();
  const auto pieces = exchange::SplitTaskString(control.Tasking());
  // Two records of 18 pieces each. Index 17 is thus the last field of the first record, and index
  // 18 would begin the second.
  ASSERT_EQ(pieces.size(), 36u);
  EXPECT_EQ(pieces[17], "3/1/2008 10:15:00 AM") << "mod_Time is the store's";
  // The single announcement comes from the host's own SetTasking. A second entry would mean that
  // the pass had announced its result too.
  EXPECT_EQ(host.container.announced, (std::vector<std::string>{"Tasking"}));
  EXPECT_EQ(host.container.events, (std::vector<std::string>{"StartSync", "RanOnce"}));
  EXPECT_EQ(ControlProbe::lblCaptionState(control).Caption(), "Sync Complete");
  EXPECT_FALSE(ControlProbe::cmdSyncState(control).Enabled());
}

TEST_F(SyncPassTest, TheBarClimbsToFiftyOverTheTasksShowsSeventyFiveToTheHostAndEndsFull) {
  auto& control = host.Create();
  // Starts at a value the bar does not take, so the test fails if RanOnce is not raised.
  float barDuringRanOnce = -1.0f;
  bool barVisibleDuringRanOnce = false;
  host.container.onRanOnce = [&] {
    barDuringRanOnce = ControlProbe::SyncProgressState(control).Value();
    barVisibleDuringRanOnce = ControlProbe::SyncProgressState(control).Visible();
  };
  control.SetTasking(TaskString({Task(1), Task(2), Task(3)}));
  control.cmdSync_Click();

  EXPECT_EQ(barDuringRanOnce, 75.0f);
  EXPECT_TRUE(barVisibleDuringRanOnce);
  const auto& values = host.view.ProgressValues();
  const auto at75 = std::find(values.begin(), values.end(), 75.0f);
  // Both assertions must come before the line that reads at75 - 1: the first guarantees an element
  // in front of the 75, the second that 75 was found at all.
  ASSERT_NE(at75, values.begin());
  ASSERT_NE(at75, values.end());
  // A tolerance is needed because 50 divided over three tasks is not exact in binary floating
  // point, and the rounding errors add up.
  EXPECT_NEAR(*(at75 - 1), 50.0f, 1e-4);
  EXPECT_EQ(values.back(), 100.0f);
  // Three records at about 50 steps each make some 150 values, so 100 is a lower bound with room
  // to spare. Counting starts at the first 75 itself.
  EXPECT_GE(values.end() - at75, 100) << "about 50 steps a record from 75 to 100";
  EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
  const auto& changes = host.view.Changes();
  // The label is the very last change, so the bar found hidden below must have been hidden before
  // the caption appeared.
  EXPECT_EQ(changes.back(), "label 'Sync Complete' shown");
  EXPECT_NE(std::find(changes.begin(), changes.end(), "bar hidden"), changes.end());
}

TEST_F(SyncPassTest, TwoTaskItemsWithOneIdentityOnlyTheFirstIsConsidered) {
  // Two items linked to task 5, the second saved later; both without a due date.
  host.Sync(TaskString({Task(5, "")}));
  host.clock.Advance(60);
  host.Sync(TaskString({Task(6, "")}));
  auto second = host.store.TaskItems()[1];
  // Overwrites the link that the pass gave task 6's item, so both items now answer to task 5 and
  // differ in subject and save time.
  second->UserProperties()->Item(outlook::prop::CVTaskID)->SetValue(Variant(5));
  second->SetSubject("Second copy");
  second->Save();

  // The host is older than both: the newer store item comes back, and it is the first.
  HostTask older = Task(5, "");
  older.mod_Time = "2/1/2008";
  const auto pieces = exchange::SplitTaskString(host.Sync(TaskString({older})));
  ASSERT_EQ(pieces.size(), 18u);
  // "Second copy" was saved later, so getting "Task 5" shows that position in the store decides,
  // not the newer time. The single record shows that the second item is skipped altogether.
  EXPECT_EQ(pieces[1], "Task 5");
}

TEST_F(SyncPassTest, LinkedTasksWithoutDueDatesAndEqualTimesGiveTheEmptyResult) {
  // The first result carries the store's own mod_Time values. Fed back unchanged, both sides have
  // equal times, and without due dates there is no appointment to make, so the second pass has
  // nothing to report.
  const std::string first = host.Sync(TaskString({Task(1, ""), Task(2, "")}));
  host.clock.Advance(3600);
  // Drops the values recorded by the first pass, so that the checks on the bar below see the
  // second pass alone.
  host.view = control::HeadlessView();
  EXPECT_EQ(host.Sync(first), "");
  const auto& values = host.view.ProgressValues();
  ASSERT_GE(values.size(), 2u);
  EXPECT_EQ(values[values.size() - 2], 75.0f);
  EXPECT_EQ(values.back(), 100.0f) << "from 75 to 100 at once";
}

TEST_F(SyncPassTest, AFailureAnsweredYesGoesOnWithTheNextTaskAndDropsTheFailedRecord) {
  // One failure after one successful call: task 1 is saved, task 2 meets the full disk, and task 3
  // is saved again normally.
  host.store.FailOn("TaskItem.Save", "The disk is full", 1, /*skip=*/1);
  host.boxes.answers = {true};
  const std::string result = host.Sync(TaskString({Task(1), Task(2), Task(3)}));

  EXPECT_EQ(host.boxes.shown, (std::vector<std::string>{Prompt("The disk is full")}));
  EXPECT_EQ(Subjects(host.store.TaskItems()), (std::vector<std::string>{"Task 1", "Task 3"}));
  const auto tasks = testing::TasksOf(result);
  ASSERT_EQ(tasks.size(), 2u) << "no half-filled record for task 2";
  EXPECT_EQ(tasks[0].t_ID, "1");
  EXPECT_EQ(tasks[1].t_ID, "3");
  EXPECT_EQ(host.container.events, (std::vector<std::string>{"StartSync", "RanOnce"}));
}

TEST_F(SyncPassTest, AFailureAnsweredNoEndsThePassThroughAnEmptyGotError) {
  host.store.FailOn("TaskItem.Save", "The disk is full", 1, /*skip=*/1);
  host.boxes.answers = {false};
  const std::string given = TaskString({Task(1), Task(2), Task(3)});
  const std::string result = host.Sync(given);

  // Task 1 is already in the store, yet its record is not handed over: after No the host keeps
  // exactly the text it gave.
  EXPECT_EQ(result, given);
  EXPECT_EQ(host.container.events, (std::vector<std::string>{"StartSync", "GotError: "}));
  EXPECT_EQ(Subjects(host.store.TaskItems()), (std::vector<std::string>{"Task 1"}))
      << "items saved before the failure stay saved";
  EXPECT_FALSE(ControlProbe::lblCaptionState(*host.control).Visible());
  EXPECT_FALSE(ControlProbe::SyncProgressState(*host.control).Visible());
  EXPECT_FALSE(ControlProbe::cmdSyncState(*host.control).Enabled());
  EXPECT_FALSE(ControlProbe::HoldsOutlookApp(*host.control));
  EXPECT_EQ(host.store.LogoffCount(), 0) << "declined: released without logging off";
}

// The store holds the pass's saves before the host hears RanOnce: a commit that fails is the
// pass's failure, tried again on Yes, and ends the pass on No with the host's text kept.
TEST_F(SyncPassTest, AFailedCommitComesBeforeRanOnceAndIsTriedAgainOnYes) {
  struct Case {
    bool answer;
    std::vector<std::string> events;
  };
  for (const Case& c :
       {Case{true, {"StartSync", "RanOnce"}}, Case{false, {"StartSync", "GotError: "}}}) {
    SCOPED_TRACE(c.answer);
    HostHarness fresh;
    fresh.store.FailOn("Namespace.CommitSaves", "The store's disk is full");
    fresh.boxes.answers = {c.answer};
    const std::string given = TaskString({Task(1)});
    const std::string result = fresh.Sync(given);
    // One prompt in both cases. After Yes this means that the repeated commit went through, since
    // another failure would have brought another box.
    EXPECT_EQ(fresh.boxes.shown, (std::vector<std::string>{Prompt("The store's disk is full")}));
    EXPECT_EQ(fresh.container.events, c.events);
    if (c.answer) {
      EXPECT_EQ(testing::TasksOf(result).size(), 1u);
    } else {
      EXPECT_EQ(result, given);
    }
  }
}

// Saves a store refuses at its commit fail their own tasks: each is prompted for, and no record
// of those tasks reaches the host; No ends the pass as at any failure.
TEST_F(SyncPassTest, SavesRefusedAtTheCommitDropTheirTasksRecords) {
  struct Case {
    std::vector<bool> answers;
    std::vector<std::string> prompts;
    std::vector<std::string> handedBack;  // the result's task IDs; empty: the host's string kept
  };
  const std::string first = "Cannot save task item 'Task 2': the server refused it (403).";
  const std::string second = "Cannot save appointment 'Task 3': the server failed (500).";
  for (const Case& c : {Case{{true, true}, {Prompt(first), Prompt(second)}, {"1", "4"}},
                        Case{{false}, {Prompt(first)}, {}}}) {
    SCOPED_TRACE(c.answers.size());
    HostHarness fresh;
    // Task 2 loses its task item and task 3 only its appointment, yet both records are missing
    // from the result: one refused save is enough to drop the whole record.
    fresh.store.RefuseAtCommit({{2, first}, {3, second}});
    fresh.boxes.answers.assign(c.answers.begin(), c.answers.end());
    const std::string given = TaskString({Task(1), Task(2), Task(3), Task(4)});
    const std::string result = fresh.Sync(given);
    EXPECT_EQ(fresh.boxes.shown, c.prompts);
    if (c.handedBack.empty()) {
      EXPECT_EQ(result, given);
      continue;
    }
    std::vector<std::string> ids;
    for (const HostTask& task : testing::TasksOf(result)) ids.push_back(task.t_ID);
    EXPECT_EQ(ids, c.handedBack);
    EXPECT_EQ(fresh.container.events, (std::vector<std::string>{"StartSync", "RanOnce"}));
  }
}

TEST_F(SyncPassTest, EveryFailureBringsItsOwnPrompt) {
  // The two failures hit the appointments of tasks 1 and 2. Task 3 gets through, which leaves
  // three task items, one appointment and one record.
  host.store.FailOn("AppointmentItem.Save", "Calendar is read-only", 2);
  host.boxes.answers = {true, true};
  const std::string result = host.Sync(TaskString({Task(1), Task(2), Task(3)}));
  EXPECT_EQ(host.boxes.shown.size(), 2u);
  EXPECT_EQ(testing::TasksOf(result).size(), 1u);
  EXPECT_EQ(host.store.TaskItems().size(), 3u) << "a task item saved before its appointment stays";
  EXPECT_EQ(host.store.Appointments().size(), 1u);
}

TEST_F(SyncPassTest, FaultsOfTheTaskStringReachThePrompt) {
  // Both counts fit the highest index divided by 18, with halves rounded to the even number. Ten
  // pieces end at index 9, and 9/18 = 0.5 gives 0 tasks; 18 + 10 pieces end at index 27, and 27/18
  // = 1.5 gives 2.
  const struct {
    std::string taskString;
    std::string description;
    // Records after answering Yes; none when no task was reached, and then the host's text
    // stays in Tasking.
    std::size_t records;
  } cases[] = {
      // Ten pieces hold no task: the progress step divides by zero.
      {"1|a" + std::string(8, '|'), "Division by zero", 0},
      // The second task is cut short after ten fields, which still counts it (1.5 rounds to 2);
      // the first is handled all the same.
      {TaskString({Task(1)}) + "|2|cut" + std::string(8, '|'), "Subscript out of range", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    HostHarness h;
    h.boxes.answers = {true};
    const std::string result = h.Sync(c.taskString);
    EXPECT_EQ(h.boxes.shown, (std::vector<std::string>{Prompt(c.description)}));
    if (c.records == 0) {
      EXPECT_EQ(result, c.taskString);
    } else {
      EXPECT_EQ(testing::TasksOf(result).size(), c.records);
    }
    EXPECT_EQ(h.container.events, (std::vector<std::string>{"StartSync", "RanOnce"}));
    EXPECT_EQ(ControlProbe::lblCaptionState(*h.control).Caption(), "Sync Complete");
    EXPECT_FALSE(ControlProbe::cmdSyncState(*h.control).Enabled());
  }
}

// Yes normally goes on with the next task, but here the failure comes before the first one. The
// pass then has no result to write, and the text must not be replaced by an empty one.
TEST_F(SyncPassTest, YesBeforeTheLoopKeepsTheHostsTextAndEndsLikeAPassWithoutTasks) {
  const std::string given = "1|a" + std::string(8, '|');
  host.boxes.answers = {true};
  EXPECT_EQ(host.Sync(given), given);
  EXPECT_EQ(host.boxes.shown.size(), 1u) << "no 'no tasks' box: tasks were received";
  EXPECT_TRUE(ControlProbe::lblCaptionState(*host.control).Visible());
}

TEST_F(SyncPassTest, AHostTimeThatIsNoDateFailsOnlyForALinkedTask) {
  // Links task 1 to a store item, so the next pass has to compare times for it. Task 2 has no item
  // yet, and its unreadable time does no harm.
  host.Sync(TaskString({Task(1)}));
  HostTask broken = Task(1);
  broken.mod_Time = "yesterday-ish";
  HostTask unlinked = Task(2);
  unlinked.mod_Time = "also no date";
  host.boxes.answers = {true};
  const auto tasks = testing::TasksOf(host.Sync(TaskString({broken, unlinked})));
  EXPECT_EQ(host.boxes.shown, (std::vector<std::string>{Prompt("Type mismatch")}));
  ASSERT_EQ(tasks.size(), 1u);
  EXPECT_EQ(tasks[0].t_ID, "2");
}

// The text here has no "YesNo: " in front; that part belongs to the record of the box, not to the
// prompt itself.
TEST(SyncErrorPrompt, QuotesTheDescriptionBetweenItsLines) {
  EXPECT_EQ(SyncErrorPrompt("Overflow"),
            "Error occurred During Sync \r\nMessage: Overflow\r\nDo you want to continue?");
}

}  // namespace
}  // namespace ferrymark::sync
