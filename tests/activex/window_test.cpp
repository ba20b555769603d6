/*
 * Places the control in a real host window and checks what a user and a host would notice: child
 * windows, events, notifications and message boxes. The Window fixture gives the control a site,
 * initialises it, connects both sinks and activates it in place; the tests then set Tasking,
 * click, and read the logs. A click runs the whole pass before it returns, so boxes are answered
 * by a thread timer that fires inside their modal loops. The load failure test does its own setup,
 * because its control has to be created while the client is unregistered.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host_tasks.h"
#include "test_host.h"

// The control placed in a host's window by in-place activation: its button, bar and caption as
// the system's controls; a click on the real button runs a pass against the registered double of
// the client; its message boxes are owned by the host's window and answered here.
namespace ferrymark::activex_testing {
namespace {

// The ids of the control's child windows. Child finds the windows by them, and a button's
// WM_COMMAND carries its id in the low word.
constexpr int kCmdSyncId = 101;
constexpr int kSyncProgressId = 102;
constexpr int kLblCaptionId = 103;

// The caller has to name the interface id that belongs to T, since the cast checks nothing. The
// returned ComRef holds the reference QueryInterface added and releases it.
template <typename T>
ComRef<T> Face(IUnknown* object, REFIID id) {
  ComRef<T> face;
  EXPECT_EQ(object->QueryInterface(id, reinterpret_cast<void**>(face.Receive())), S_OK);
  return face;
}

class Window : public ::testing::Test {
 protected:
  void SetUp() override {
    host = MakeHostWindow();
    ASSERT_TRUE(host) << "the host's window could not be made: window tests need a display "
                         "(tests/activex/with-display)";
    site = new Site(host);
    // The site is set before InitNew, so its ambient font can be reached while the control
    // initialises. The sinks are connected before activation, so they also hear whatever
    // activation raises.
    Face<IOleObject>(control.Get(), IID_IOleObject)->SetClientSite(site);
    Face<IPersistPropertyBag>(control.Get(), IID_IPersistPropertyBag)->InitNew();
    Connect(*control.Get(), IID_IPropertyNotifySink, *notifications);
    Connect(*control.Get(), DIID___Ferrymark, *events);
    RECT place{0, 0, 200, 100};
    ASSERT_EQ(Face<IOleObject>(control.Get(), IID_IOleObject)
                  ->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, site, 0, host, &place),
              S_OK)
        << LastErrorDescription();
    // The control's own window inside the host's; Child looks up the three elements in it.
    ASSERT_EQ(Face<IOleInPlaceObject>(control.Get(), IID_IOleInPlaceObject)->GetWindow(&surface),
              S_OK);
  }
  // GoogleTest runs this even when SetUp stopped early, so site and host may still be null. The
  // control is closed while it still has its site, and the host window goes last.
  void TearDown() override {
    // The answer it pointed to was a local of the test body and no longer exists, while the timer
    // may still fire.
    pendingAnswer = nullptr;
    if (timer) KillTimer(nullptr, timer);
    Face<IOleObject>(control.Get(), IID_IOleObject)->Close(OLECLOSE_NOSAVE);
    Face<IOleObject>(control.Get(), IID_IOleObject)->SetClientSite(nullptr);
    // Each host object starts with one reference, held by the fixture. This gives it up, and the
    // object deletes itself once the control has released its own.
    if (site) site->Release();
    notifications->Release();
    events->Release();
    control.Reset();
    if (host) DestroyWindow(host);
  }

  void SetTasking(const std::string& text) {
    BSTR given = SysAllocString(Wide(text).c_str());
    control->SetTasking(given);
    SysFreeString(given);
    // Drops what setting the property announced, so anything found in the log later came from the
    // pass.
    notifications->changed.clear();
  }
  std::string Tasking() { return TaskingOf(*control.Get()); }
  // Presses the button as the user does; boxes the pass shows get `answer`.
  void ClickButton(BoxAnswer& answer) {
    pendingAnswer = &answer;
    // A timer without a window is served by whichever message loop runs on this thread, a message
    // box's included. It goes on firing after this method returns, until TearDown kills the id
    // kept here.
    timer = SetTimer(nullptr, 0, 100, LookForBox);
    // Returns only when the pass has ended, boxes and all, so the answer can be withdrawn on the
    // next line.
    SendMessageW(Child(kCmdSyncId), BM_CLICK, 0, 0);
    pendingAnswer = nullptr;
  }
  HWND Child(int id) { return GetDlgItem(surface, id); }
  std::vector<DISPID> EventIds() {
    std::vector<DISPID> ids;
    for (const auto& event : events->events) ids.push_back(event.id);
    return ids;
  }

  ComRef<_Ferrymark> control = CreateControl();
  HWND host = nullptr;
  HWND surface = nullptr;
  UINT_PTR timer = 0;
  Site* site = nullptr;
  // Raw pointers because the objects count their own references; new gives the first one, which
  // TearDown releases.
  NotifyLog* notifications = new NotifyLog();
  EventLog* events = new EventLog();
};

TEST_F(Window, TheControlLivesInTheHostsWindowWithItsThreeElementsAtTheirPlaces) {
  EXPECT_TRUE(site->active);
  EXPECT_EQ(GetParent(surface), host);
  HDC screen = GetDC(nullptr);
  const int dpiX = GetDeviceCaps(screen, LOGPIXELSX);
  const int dpiY = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  // Places are in twips, 1440 to the inch. At 96 dpi the width of 1695 is 113 pixels, the height
  // of 375 is 25 and a top of 480 is 32. The bar and the caption share one place, so only one of
  // them shows at a time.
  struct Expected {
    int id;
    const char* className;
    int top;
    bool visible;
  };
  for (const Expected& expected : {Expected{kCmdSyncId, "Button", 0, true},
                                   Expected{kSyncProgressId, "msctls_progress32", 480, false},
                                   Expected{kLblCaptionId, "Static", 480, true}}) {
    HWND child = Child(expected.id);
    ASSERT_TRUE(child) << expected.className;
    EXPECT_EQ(ClassOf(child), expected.className);
    RECT area{};
    GetWindowRect(child, &area);
    // Treats the rectangle as its two corner points and converts them from screen coordinates to
    // the surface's.
    MapWindowPoints(nullptr, surface, reinterpret_cast<POINT*>(&area), 2);
    EXPECT_EQ(area.left, 0) << expected.className;
    EXPECT_EQ(area.top, MulDiv(expected.top, dpiY, 1440)) << expected.className;
    EXPECT_EQ(area.right - area.left, MulDiv(1695, dpiX, 1440)) << expected.className;
    EXPECT_EQ(area.bottom - area.top, MulDiv(375, dpiY, 1440)) << expected.className;
    // IsWindowVisible also needs every parent to be visible, so the host's window has to be
    // showing for this to hold.
    EXPECT_EQ(IsWindowVisible(child) != FALSE, expected.visible) << expected.className;
  }
  EXPECT_EQ(WindowText(Child(kLblCaptionId)), "Click to Sync");
  EXPECT_TRUE(IsWindowEnabled(Child(kCmdSyncId)));
  // Enabled and the colours are stored and applied to nothing.
  ASSERT_EQ(control->put_Enabled(VARIANT_FALSE), S_OK);
  ASSERT_EQ(control->put_BackColor(0xFF), S_OK);
  EXPECT_TRUE(IsWindowEnabled(Child(kCmdSyncId)));
  EXPECT_TRUE(SendMessageW(Child(kCmdSyncId), BM_GETIMAGE, IMAGE_BITMAP, 0))
      << "the button's picture";
}

TEST_F(Window, AClickRunsAPassAgainstTheClientAndHandsBackTheResult) {
  testing::HostTask task;
  task.t_ID = "7";
  task.title = "Call supplier";
  SetTasking(task.Text());
  bool barShownDuringPass = false;
  // Runs while event 1 is being raised, the only moment the test can see the bar, since it is
  // hidden again when the click returns.
  events->onEvent = [&](DISPID id) {
    if (id == 1) barShownDuringPass = IsWindowVisible(Child(kSyncProgressId)) != FALSE;
  };
  BoxAnswer answer;
  ClickButton(answer);

  EXPECT_TRUE(answer.texts.empty()) << "no box in a pass that succeeds";
  EXPECT_EQ(EventIds(), (std::vector<DISPID>{2, 1})) << "StartSync, then RanOnce";
  EXPECT_TRUE(barShownDuringPass);
  const std::string result = Tasking();
  // Searching backwards from position 0 can only match at the start, so this checks the prefix.
  EXPECT_EQ(result.rfind("7|Call supplier|1||", 0), 0u) << result;
  // Seventeen separators mean eighteen fields, so the result is one whole task.
  EXPECT_EQ(std::count(result.begin(), result.end(), '|'), 17) << result;
  EXPECT_TRUE(notifications->changed.empty()) << "the pass's result is not announced";
  EXPECT_FALSE(IsWindowEnabled(Child(kCmdSyncId)));
  EXPECT_FALSE(IsWindowVisible(Child(kSyncProgressId)));
  EXPECT_TRUE(IsWindowVisible(Child(kLblCaptionId)));
  EXPECT_EQ(WindowText(Child(kLblCaptionId)), "Sync Complete");
}

TEST_F(Window, WithoutTasksTheHostsWindowOwnsTheBoxThatSaysSo) {
  // Without a single "|" the text holds no task. The pass still raises both events and uses up the
  // button, and the host's text stays as it was.
  SetTasking("no separator");
  BoxAnswer answer;
  ClickButton(answer);
  EXPECT_EQ(answer.texts, (std::vector<std::string>{"No Corvanta Tasks Received, Exiting Sync"}));
  ASSERT_EQ(answer.owners.size(), 1u);
  EXPECT_EQ(answer.owners[0], host);
  EXPECT_EQ(EventIds(), (std::vector<DISPID>{2, 1}));
  EXPECT_EQ(Tasking(), "no separator");
  EXPECT_FALSE(IsWindowEnabled(Child(kCmdSyncId)));
}

TEST_F(Window, DecliningTheErrorPromptEndsThePassWithAnEmptyGotError) {
  SetTasking("a|b");  // a separator, but no whole task: the progress step divides by zero
  BoxAnswer answer;
  // Answers No to the question in the box; the default answer is IDOK.
  answer.button = IDNO;
  ClickButton(answer);
  ASSERT_EQ(answer.texts.size(), 1u);
  EXPECT_EQ(answer.texts[0],
            "Error occurred During Sync \r\nMessage: Division by zero\r\nDo you want to continue?");
  EXPECT_EQ(answer.owners[0], host);
  ASSERT_EQ(events->events.size(), 2u);
  EXPECT_EQ(events->events[0].id, 2);
  // The box carries the error's message, but event 3 reaches the host with empty text.
  EXPECT_EQ(events->events[1], (ReceivedEvent{3, ""}));
  EXPECT_FALSE(IsWindowEnabled(Child(kCmdSyncId)));
  EXPECT_FALSE(IsWindowVisible(Child(kSyncProgressId)));
}

TEST_F(Window, EventsRaisedWhileTheContainerFreezesThemDoNotReachIt) {
  // Freezes are counted, so this TRUE is matched by the FALSE at the end. The box proves the pass
  // ran, which makes the empty event log the effect of the freeze.
  ASSERT_EQ(Face<IOleControl>(control.Get(), IID_IOleControl)->FreezeEvents(TRUE), S_OK);
  SetTasking("no separator");
  BoxAnswer answer;
  ClickButton(answer);
  EXPECT_EQ(answer.texts.size(), 1u) << "the pass ran";
  EXPECT_TRUE(events->events.empty());
  ASSERT_EQ(Face<IOleControl>(control.Get(), IID_IOleControl)->FreezeEvents(FALSE), S_OK);
}

// One control runs one pass: once it ran, a click that still reaches the control (a disabled
// button's, a host's message) does nothing.
TEST_F(Window, AClickAfterThePassRunsNothing) {
  SetTasking("no separator");
  BoxAnswer answer;
  ClickButton(answer);
  ASSERT_EQ(EventIds(), (std::vector<DISPID>{2, 1}));
  ASSERT_EQ(answer.texts.size(), 1u);

  // The next ClickButton overwrites the timer's id, and TearDown can only kill the last one.
  KillTimer(nullptr, timer);
  BoxAnswer later;
  ClickButton(later);
  // ClickButton has cleared the answer but its timer still runs. Setting it again means an
  // unexpected box would be closed and recorded, and would not hang the test.
  pendingAnswer = &later;
  // What the button sends its parent when clicked, sent directly so that the button's disabled
  // state cannot stop it.
  SendMessageW(surface, WM_COMMAND, MAKEWPARAM(kCmdSyncId, BN_CLICKED),
               reinterpret_cast<LPARAM>(Child(kCmdSyncId)));
  pendingAnswer = nullptr;
  EXPECT_EQ(EventIds(), (std::vector<DISPID>{2, 1}));
  EXPECT_TRUE(later.texts.empty());
  EXPECT_EQ(WindowText(Child(kLblCaptionId)), "Sync Complete");
}

TEST_F(Window, DeactivationTakesTheControlsWindowAway) {
  ASSERT_EQ(Face<IOleInPlaceObject>(control.Get(), IID_IOleInPlaceObject)->InPlaceDeactivate(),
            S_OK);
  EXPECT_FALSE(IsWindow(surface));
  EXPECT_FALSE(site->active);
}

// Without the client the load fails inside the class factory, before any host could listen. The
// host's first sink hears GotError once, whenever it connects; the box is shown once, owned by the
// host's window, as soon as the control knows that window (the site's, at the connection, or the
// one it is placed in).
TEST(WindowLoadFailure, TheHostHearsOfTheFailedLoadOnceAsSoonAsItCanListen) {
  const std::string loadFailed =
      "An Error Occurred While Trying To Load Outlook!\r\nIs it installed properly?";
  // Both orders are tried because either step, connecting the sink or activating, can be the first
  // to give the control the host's window.
  for (const bool eventsFirst : {true, false}) {
    HWND host = MakeHostWindow();
    ASSERT_TRUE(host) << "window tests need a display (tests/activex/with-display)";
    ComRef<_Ferrymark> control;
    {
      // The registration is back when this block ends, so the control stays failed although the
      // client could be found again.
      ClientUnregistered absent;
      control = CreateControl();
    }
    ASSERT_TRUE(control);
    Site* site = new Site(host);
    EventLog* events = new EventLog();
    const auto object = Face<IOleObject>(control.Get(), IID_IOleObject);
    object->SetClientSite(site);
    Face<IPersistPropertyBag>(control.Get(), IID_IPersistPropertyBag)->InitNew();

    BoxAnswer answer;
    pendingAnswer = &answer;
    // Started before either step, since the box can appear in whichever comes first and would
    // otherwise wait for a user.
    const UINT_PTR timer = SetTimer(nullptr, 0, 100, LookForBox);
    RECT place{0, 0, 200, 100};
    const auto activate = [&] {
      EXPECT_EQ(object->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, site, 0, host, &place), S_OK);
    };
    const auto connect = [&] {
      Connect(*control.Get(), DIID___Ferrymark, *events);
      // Checked straight after Connect returns, so the event has to be raised during the
      // connection itself.
      EXPECT_EQ(events->events, (std::vector<ReceivedEvent>{{3, loadFailed}})) << eventsFirst;
      EXPECT_EQ(answer.texts.size(), 1u) << "the box with the event";
    };
    if (eventsFirst) {
      connect();
      activate();
    } else {
      activate();
      EXPECT_EQ(answer.texts.size(), 1u) << "the box on placing";
      connect();
    }
    EventLog* second = new EventLog();
    Connect(*control.Get(), DIID___Ferrymark, *second);
    EXPECT_TRUE(second->events.empty()) << "told once";
    second->Release();
    EXPECT_EQ(events->events.size(), 1u);
    // Both steps are done by now, and there is still only the one box.
    EXPECT_EQ(answer.texts, (std::vector<std::string>{loadFailed})) << eventsFirst;
    ASSERT_EQ(answer.owners.size(), 1u);
    EXPECT_EQ(answer.owners[0], host);

    // Inert: the design caption, the button disabled, a click does nothing.
    HWND surface = nullptr;
    // Asked for only now, because the control's window exists once it has been activated.
    Face<IOleInPlaceObject>(control.Get(), IID_IOleInPlaceObject)->GetWindow(&surface);
    EXPECT_EQ(WindowText(GetDlgItem(surface, kLblCaptionId)), "Label1");
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(surface, kCmdSyncId)));
    const std::size_t heard = events->events.size();
    SendMessageW(surface, WM_COMMAND, MAKEWPARAM(kCmdSyncId, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(surface, kCmdSyncId)));
    EXPECT_EQ(events->events.size(), heard);
    EXPECT_EQ(answer.texts.size(), 1u);

    // Cleared before answer goes out of scope at the end of this turn, and the timer is killed so
    // that the next turn starts its own.
    pendingAnswer = nullptr;
    KillTimer(nullptr, timer);
    object->Close(OLECLOSE_NOSAVE);
    object->SetClientSite(nullptr);
    site->Release();
    events->Release();
    control.Reset();
    DestroyWindow(host);
  }
}

}  // namespace
}  // namespace ferrymark::activex_testing
