#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>

#include "control_harness.h"
#include "ferrymark/control/ferrymark.h"
#include "ferrymark/control/headless_view.h"
#include "ferrymark/platform/error.h"
#include "ferrymark/stores/store.h"
#include "host_tasks.h"
#include "vdir_fixture.h"

// Sync passes of the control against a store on disk, each pass with a store object of its own,
// as the command-line host runs them.
namespace ferrymark::stores::vdir::testing {
namespace {

using ferrymark::testing::HostTask;
using ferrymark::testing::TasksOf;
using ferrymark::testing::TaskString;
using ::testing::HasSubstr;

StoreSettings FolderSettings(const fs::path& folder, VdirStore::Options options) {
  StoreSettings settings;
  settings.location = folder.string();
  settings.readOnly = options.readOnly;
  return settings;
}

struct VdirHost {
  VdirHost(const fs::path& folder, const Clock& clock, const Locale& locale,
           VdirStore::Options options = {})
      : store(WireStore(FolderSettings(folder, options), factory, clock, locale)) {
    control = std::make_unique<control::Ferrymark>(
        control::Ferrymark::Services{container, factory, boxes, locale, clock, &view});
    control->UserControl_InitProperties();
  }

  std::string Sync(const std::string& tasking) {
    control->SetTasking(tasking);
    control->cmdSync_Click();
    return control->Tasking();
  }

  ObjectFactory factory;
  std::unique_ptr<ItemStore> store;
  ferrymark::testing::RecordingContainer container;
  ferrymark::testing::ScriptedBoxes boxes;
  control::HeadlessView view;
  std::unique_ptr<control::Ferrymark> control;
};

class VdirSyncTest : public VdirTest {
 protected:
  HostTask Task() const {
    HostTask task;
    task.title = "Call supplier";
    task.d_Date = "3/5/2008";
    return task;
  }
  // The first pass: the host task gets a task item and an appointment; returns its record.
  HostTask FirstPass() {
    VdirHost host(StoreFolder(), clock, locale);
    const auto records = TasksOf(host.Sync(TaskString({Task()})));
    EXPECT_EQ(host.container.events, (std::vector<std::string>{"StartSync", "RanOnce"}));
    EXPECT_EQ(records.size(), 1u);
    return records.empty() ? HostTask() : records[0];
  }
};

TEST_F(VdirSyncTest, AFileEditedByAnotherProgramIsTheNewerSideInTheNextPass) {
  const HostTask synced = FirstPass();
  EXPECT_EQ(synced.mod_Time, "3/5/2008 10:15:00 AM");

  // Another program renames the task an hour after the pass, 16:15 UTC.
  const fs::path file = OnlyFile(TasksFolder());
  std::string text =
      ReplaceLine(ReadFile(file), "SUMMARY:", "SUMMARY:Call supplier about the invoice");
  WriteFile(file, ReplaceLine(text, "LAST-MODIFIED:", "LAST-MODIFIED:20080305T161500Z"));

  clock.Advance(7200);
  HostTask host = Task();
  host.mod_Time = synced.mod_Time;
  VdirHost second(StoreFolder(), clock, locale);
  const auto records = TasksOf(second.Sync(TaskString({host})));

  // The task item is newer than the appointment and the host: it is copied into the appointment
  // and the record. The appointment is saved at 12:15; the task item, which the copy left as it
  // was, keeps the other program's time.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].title, "Call supplier about the invoice");
  EXPECT_EQ(records[0].mod_Time, "3/5/2008 11:15:00 AM");
  EXPECT_EQ(second.store->Writes().appointmentsUpdated, 1);
  EXPECT_EQ(second.store->Writes().taskItemsUpdated, 0);
  EXPECT_EQ(second.store->Writes().taskItemsUnchanged, 1);
  EXPECT_THAT(ReadFile(OnlyFile(CalendarFolder())),
              HasSubstr("SUMMARY:Call supplier about the invoice\r\n"));
  EXPECT_THAT(ReadFile(file), HasSubstr("SUMMARY:Call supplier about the invoice\r\n"));
}

TEST_F(VdirSyncTest, AReadOnlyPassShowsWhatAPassWouldDoAndChangesNoFile) {
  const HostTask synced = FirstPass();
  const auto before = Snapshot();
  clock.Advance(7200);
  HostTask host = Task();
  host.title = "Call supplier again";
  host.mod_Time = "3/5/2008 11:00:00 AM";  // newer than the store's items
  HostTask another = Task();
  another.t_ID = "2";
  const std::string tasking = TaskString({host, another});

  std::string preview;
  {
    VdirHost dryRun(StoreFolder(), clock, locale, {.readOnly = true});
    preview = dryRun.Sync(tasking);
    EXPECT_EQ(dryRun.store->Writes().taskItemsUpdated, 1);
    EXPECT_EQ(dryRun.store->Writes().appointmentsUpdated, 1);
    EXPECT_EQ(dryRun.store->Writes().taskItemsCreated, 1);
    EXPECT_EQ(dryRun.store->Writes().appointmentsCreated, 1);
  }
  EXPECT_EQ(Snapshot(), before);

  VdirHost real(StoreFolder(), clock, locale);
  EXPECT_EQ(real.Sync(tasking), preview);
  EXPECT_EQ(IcsFiles(TasksFolder()).size(), 2u);
}

TEST_F(VdirSyncTest, ADeclinedPromptGivesTheStoreBack) {
  VdirHost host(StoreFolder(), clock, locale);
  HostTask task = Task();
  task.t_ID = "40000";  // written, but no 16-bit identity when read back
  host.boxes.answers = {false};
  host.Sync(TaskString({task}));
  ASSERT_EQ(host.boxes.shown.size(), 1u);
  EXPECT_THAT(host.boxes.shown[0], HasSubstr("Overflow"));
  EXPECT_EQ(host.container.events.back(), "GotError: ");

  // The control still exists, but its session was dropped without a Logoff.
  VdirHost next(StoreFolder(), clock, locale);
  EXPECT_EQ(next.container.events, std::vector<std::string>{}) << "its load step logged on";
  EXPECT_TRUE(next.store->Items().TaskItems().empty()) << "the failed routine saved nothing";
}

// The host hears RanOnce only once the pass's saves are in their files: a commit that fails is
// a failure of the pass, with its prompt, and never a GotError after RanOnce.
TEST_F(VdirSyncTest, APassWhoseWritesCannotBePutInPlaceNeverRaisesRanOnce) {
  FirstPass();
  clock.Advance(7200);
  struct Case {
    const char* answer;
    std::deque<bool> answers;
    std::vector<std::string> events;
    const char* modTime;  // newer than the store's items
  };
  const Case cases[] = {
      {"No", {false}, {"StartSync", "GotError: "}, "3/5/2008 1:00:00 PM"},
      // The commit is tried again and succeeds; only then is the host told.
      {"Yes", {true}, {"StartSync", "RanOnce"}, "3/5/2008 3:00:00 PM"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    HostTask edited = Task();
    edited.title = std::string("Call supplier (answered ") + c.answer + ")";
    edited.mod_Time = c.modTime;
    const std::string tasking = TaskString({edited});
    VdirHost host(StoreFolder(), clock, locale);
    bool failed = false;
    dynamic_cast<VdirStore&>(*host.store).BeforeFilesReplaced([&] {
      if (failed) return;
      failed = true;
      throw Error("No space left on device");
    });
    host.boxes.answers = c.answers;
    const std::string result = host.Sync(tasking);

    ASSERT_EQ(host.boxes.shown.size(), 1u);
    EXPECT_THAT(host.boxes.shown[0], HasSubstr("No space left on device"));
    EXPECT_EQ(host.container.events, c.events);
    if (c.answers.front()) {
      EXPECT_EQ(TasksOf(result).at(0).title, edited.title);
      EXPECT_THAT(ReadFile(OnlyFile(TasksFolder())), HasSubstr("SUMMARY:" + edited.title));
    } else {
      EXPECT_EQ(result, tasking) << "the host keeps its own text";
    }
  }
}

}  // namespace
}  // namespace ferrymark::stores::vdir::testing
