/*
 * Follows one control through its session: loading and logging on while it is created, the single
 * sync pass started by cmdSync_Click, and the logoff and release at the end. The harness is
 * prepared before Create, since a missing class or a failing logon takes effect during creation.
 * Outcomes are read from the container's recorded events, the store's logon and logoff counts, and
 * ControlProbe, which tells whether the control still holds the application and the session.
 */
#include <gtest/gtest.h>

#include "control_harness.h"
#include "control_probe.h"
#include "ferrymark/outlook/objects.h"
#include "ferrymark/platform/error.h"
#include "host_tasks.h"

namespace ferrymark::control {
namespace {

using testing::HostHarness;

// The recording container writes an error event as "GotError: " followed by the message, so the
// whole line is compared.
constexpr const char* kLoadFailed =
    "GotError: An Error Occurred While Trying To Load Outlook!\r\nIs it installed properly?";

TEST(Session, WithoutTheApplicationTheControlReportsOnceAndStaysInert) {
  HostHarness host;
  // This has to come before Create, because the control asks for the application while it is being
  // created.
  host.factory.Unregister(outlook::kApplicationClass);
  Ferrymark& control = host.Create();

  EXPECT_EQ(host.container.events, (std::vector<std::string>{kLoadFailed}));
  EXPECT_TRUE(control.OutlookLoadFailed());
  EXPECT_FALSE(ControlProbe::cmdSyncState(control).Enabled());
  EXPECT_FALSE(ControlProbe::SyncProgressState(control).Visible());
  // Loading stopped before the caption became "Click to Sync" and before the field count was set
  // to 18.
  EXPECT_EQ(ControlProbe::lblCaptionState(control).Caption(), "Label1");
  EXPECT_EQ(ControlProbe::FieldsPerTask(control), 0);

  // A copy of the list, so that the later comparison covers the content of the changes and not
  // only their number.
  const auto viewChanges = host.view.Changes();
  control.SetTasking(testing::TaskString({testing::HostTask{}}));
  control.cmdSync_Click();
  EXPECT_EQ(host.container.events.size(), 1u) << "no StartSync";
  EXPECT_EQ(host.view.Changes(), viewChanges);
  EXPECT_TRUE(host.store.TaskItems().empty());
}

TEST(Session, AFailureAfterTheApplicationStartedReleasesWhatWasSet) {
  HostHarness host;
  // The application is obtained but the logon fails, so there is already something to release when
  // the error is reported.
  host.store.FailOn("Namespace.Logon", "The profile is locked");
  Ferrymark& control = host.Create();
  EXPECT_EQ(host.container.events, (std::vector<std::string>{kLoadFailed}));
  EXPECT_FALSE(ControlProbe::HoldsOutlookApp(control));
  EXPECT_FALSE(ControlProbe::HoldsOutlookSession(control));
}

TEST(Session, AFailingReportReachesWhoeverCreatedTheControl) {
  HostHarness host;
  host.factory.Unregister(outlook::kApplicationClass);
  // With the helper class gone as well, reporting the load failure fails in its turn, and that
  // error leaves Create.
  host.factory.Unregister(outlook::kMapiHelperClass);
  EXPECT_THROW(host.Create(), Error);
}

// A missing namespace is not a load failure: the control still becomes ready, with no session
// behind it.
TEST(Session, ANamespaceThatComesBackAsNothingIsNeitherLoggedOnNorOff) {
  HostHarness host;
  host.store.SetNamespaceMissing(true);
  Ferrymark& control = host.Create();
  EXPECT_FALSE(control.OutlookLoadFailed());
  EXPECT_EQ(host.store.LogonCount(), 0);
  EXPECT_EQ(ControlProbe::lblCaptionState(control).Caption(), "Click to Sync");

  // Without a session the folders cannot be opened; going on ends the pass through Ran, which
  // has nothing to log off.
  host.boxes.answers = {true};
  control.SetTasking("");
  control.cmdSync_Click();
  EXPECT_EQ(host.boxes.shown.size(), 1u);
  EXPECT_EQ(host.container.events, (std::vector<std::string>{"StartSync", "RanOnce"}));
  EXPECT_EQ(host.store.LogoffCount(), 0);
}

TEST(Session, RanRaisesRanOnceOnceWhileTheSessionIsStillOpen) {
  HostHarness host;
  bool loggedOnDuringRanOnce = false;
  // Samples the logon state inside the event. Checked after the pass it would tell nothing, since
  // the session is closed by then.
  host.container.onRanOnce = [&] { loggedOnDuringRanOnce = host.store.LoggedOn(); };
  Ferrymark& control = host.Create();
  EXPECT_EQ(host.store.LogonCount(), 1);
  // The empty text means no tasks, yet the pass still runs to its end, which is the part under
  // test here.
  control.SetTasking("");
  control.cmdSync_Click();

  EXPECT_EQ(host.container.events, (std::vector<std::string>{"StartSync", "RanOnce"}));
  EXPECT_TRUE(loggedOnDuringRanOnce);
  EXPECT_EQ(host.store.LogoffCount(), 1);
  EXPECT_FALSE(ControlProbe::HoldsOutlookSession(control));
  EXPECT_FALSE(ControlProbe::HoldsOutlookApp(control));
}

// RanOnce comes before the logoff, so the failure can only add GotError after it. The session is
// released even though logging off failed.
TEST(Session, AFailingLogoffGivesRanOnceThenGotErrorWithItsDescription) {
  HostHarness host;
  host.store.FailOn("Namespace.Logoff", "The server went away");
  Ferrymark& control = host.Create();
  control.SetTasking("");
  control.cmdSync_Click();

  EXPECT_EQ(host.container.events,
            (std::vector<std::string>{"StartSync", "RanOnce",
                                      "GotError: The following error occurred: \r\nOccurred "
                                      "During Procedure 'Ran': The server went away"}));
  EXPECT_FALSE(ControlProbe::cmdSyncState(control).Enabled());
  EXPECT_FALSE(ControlProbe::HoldsOutlookSession(control));
}

// Click to MouseUp belong to the interface and are never raised.
// However the pass ended, a click that reaches the control afterwards, or during it, runs nothing.
TEST(Session, OneControlRunsAtMostOnePassWhateverClicksReachIt) {
  struct Case {
    const char* name;
    std::string tasking;
    std::deque<bool> answers;
    std::vector<std::string> events;
  };
  // The answers feed the yes/no prompts in turn. The declined prompt ends its pass with a GotError
  // that has no text, and without RanOnce.
  const std::vector<Case> cases{
      {"a pass with a task",
       testing::TaskString({testing::HostTask{}}),
       {},
       {"StartSync", "RanOnce"}},
      {"a pass without tasks", "", {}, {"StartSync", "RanOnce"}},
      {"a declined error prompt", "a|b", {false}, {"StartSync", "GotError: "}},
  };
  for (const Case& c : cases) {
    HostHarness host;
    Ferrymark& control = host.Create();
    host.boxes.answers = c.answers;
    // A click delivered while the pass runs (a box's message loop) is one more click.
    host.container.onStartSync = [&] { control.cmdSync_Click(); };
    control.SetTasking(c.tasking);
    control.cmdSync_Click();
    // Ends the test on a mismatch, because the checks after the second click take this state as
    // their baseline.
    ASSERT_EQ(host.container.events, c.events) << c.name;
    const auto boxes = host.boxes.shown;
    const auto items = host.store.TaskItems().size();

    // The pass may have replaced the task text with its result, so the tasks are put again. The
    // second click would have real work if it ran.
    control.SetTasking(c.tasking);
    control.cmdSync_Click();
    EXPECT_EQ(host.container.events, c.events) << c.name;
    EXPECT_EQ(host.boxes.shown, boxes) << c.name;
    EXPECT_EQ(host.store.TaskItems().size(), items) << c.name;
  }
}

// Counts the standard events while the recording of the control's own events stays as inherited.
class EverythingCounted : public testing::RecordingContainer {
 public:
  void Click() override { ++standardEvents; }
  void DblClick() override { ++standardEvents; }
  void KeyDown(std::int16_t&, std::int16_t&) override { ++standardEvents; }
  void KeyPress(std::int16_t&) override { ++standardEvents; }
  void KeyUp(std::int16_t&, std::int16_t&) override { ++standardEvents; }
  void MouseDown(std::int16_t&, std::int16_t&, float&, float&) override { ++standardEvents; }
  void MouseMove(std::int16_t&, std::int16_t&, float&, float&) override { ++standardEvents; }
  void MouseUp(std::int16_t&, std::int16_t&, float&, float&) override { ++standardEvents; }
  int standardEvents = 0;
};

TEST(Session, TheStandardEventsAreNeverRaised) {
  HostHarness host;
  EverythingCounted container;
  // Built by hand because the harness's Create uses the harness's own container, so the test calls
  // InitProperties itself. The container is declared first and therefore outlives the control.
  Ferrymark control(
      Ferrymark::Services{container, host.factory, host.boxes, host.locale, host.clock, nullptr});
  control.UserControl_InitProperties();
  control.SetEnabled(true);
  control.SetTasking(testing::TaskString({testing::HostTask{}}));
  control.cmdSync_Click();
  EXPECT_EQ(container.events, (std::vector<std::string>{"StartSync", "RanOnce"}));
  EXPECT_EQ(container.standardEvents, 0);
}

}  // namespace
}  // namespace ferrymark::control
