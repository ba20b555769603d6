#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_host.h"

// The control in a container that is not ours: Wine's ATL (atl.dll and atl100.dll), whose window
// class makes, loads and places the control from its name, as hosts built on ATL embed it. Its
// windows need a display, as the other window tests do.
namespace ferrymark::activex_testing {
namespace {

constexpr int kCmdSyncId = 101;
constexpr int kLblCaptionId = 103;

// ATL's exported functions, found by name in the DLL the host loads.
struct AtlLibrary {
  using WinInit = BOOL(WINAPI*)();
  using GetControl = HRESULT(WINAPI*)(HWND, IUnknown**);
  using CreateControlEx = HRESULT(WINAPI*)(LPCOLESTR, HWND, IStream*, IUnknown**, IUnknown**,
                                           REFIID, IUnknown*);

  template <typename Function>
  Function Export(const char* name) const {
    // Through void (*)(): the one function pointer type every other one may be cast from.
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
  }

  explicit AtlLibrary(const wchar_t* file, const wchar_t* windowClass)
      : module(LoadLibraryW(file)), windowClassName(windowClass) {
    if (!module) return;
    winInit = Export<WinInit>("AtlAxWinInit");
    getControl = Export<GetControl>("AtlAxGetControl");
    createControlEx = Export<CreateControlEx>("AtlAxCreateControlEx");
    if (winInit) winInit();
  }
  ~AtlLibrary() {
    if (module) FreeLibrary(module);
  }
  AtlLibrary(const AtlLibrary&) = delete;
  AtlLibrary& operator=(const AtlLibrary&) = delete;

  bool Usable() const { return module && winInit && getControl && createControlEx; }

  HMODULE module;
  const wchar_t* windowClassName;
  WinInit winInit = nullptr;
  GetControl getControl = nullptr;
  CreateControlEx createControlEx = nullptr;
};

struct AtlVersion {
  const wchar_t* file;
  const wchar_t* windowClass;
};
const AtlVersion kVersions[] = {{L"atl.dll", L"AtlAxWin"}, {L"atl100.dll", L"AtlAxWin100"}};

template <typename T>
ComRef<T> Face(IUnknown* object, REFIID id) {
  ComRef<T> face;
  EXPECT_EQ(object->QueryInterface(id, reinterpret_cast<void**>(face.Receive())), S_OK);
  return face;
}

// One control in ATL's window inside a host window of ours; boxes are answered from a timer
// while the container makes it.
class AtlHost {
 public:
  AtlHost(const AtlLibrary& atl, BoxAnswer& answer, IStream* stored = nullptr) {
    host = MakeHostWindow();
    if (!host) return;
    pendingAnswer = &answer;
    timer_ = SetTimer(nullptr, 0, 100, LookForBox);
    if (stored) {
      // The container's own way of making a control from a stored one, in a plain window of the
      // host's (ATL's window class would make a control of its empty title first).
      container = CreateWindowExW(0, L"Static", nullptr, WS_CHILD | WS_VISIBLE, 0, 0, 200, 100,
                                  host, nullptr, nullptr, nullptr);
      atl.createControlEx(L"Ferrymark.Control", container, stored, nullptr, nullptr, IID_NULL,
                          nullptr);
    } else {
      container =
          CreateWindowExW(0, atl.windowClassName, L"Ferrymark.Control", WS_CHILD | WS_VISIBLE, 0, 0,
                          200, 100, host, nullptr, nullptr, nullptr);
    }
    ComRef<IUnknown> unknown;
    if (container && SUCCEEDED(atl.getControl(container, unknown.Receive())) && unknown) {
      unknown->QueryInterface(IID__Ferrymark, reinterpret_cast<void**>(control.Receive()));
    }
    if (control) {
      Face<IOleInPlaceObject>(control.Get(), IID_IOleInPlaceObject)->GetWindow(&surface);
    }
  }
  ~AtlHost() {
    pendingAnswer = nullptr;
    if (timer_) KillTimer(nullptr, timer_);
    events->Release();
    control.Reset();
    if (host) DestroyWindow(host);
  }
  AtlHost(const AtlHost&) = delete;
  AtlHost& operator=(const AtlHost&) = delete;

  void ConnectEvents() { Connect(*control.Get(), DIID___Ferrymark, *events); }
  HWND Child(int id) const { return GetDlgItem(surface, id); }
  // A click as the button sends it, also when it is disabled.
  void Click() {
    SendMessageW(surface, WM_COMMAND, MAKEWPARAM(kCmdSyncId, BN_CLICKED),
                 reinterpret_cast<LPARAM>(Child(kCmdSyncId)));
  }
  std::string Tasking() { return TaskingOf(*control.Get()); }
  void SetTasking(const wchar_t* text) {
    BSTR given = SysAllocString(text);
    control->SetTasking(given);
    SysFreeString(given);
  }

  HWND host = nullptr;
  HWND container = nullptr;
  HWND surface = nullptr;
  ComRef<_Ferrymark> control;
  EventLog* events = new EventLog();

 private:
  UINT_PTR timer_ = 0;
};

// Without the client: ATL places the control before its host can connect to anything. The box
// comes then, owned by the host's window; the host's sink hears GotError once when it connects.
TEST(WindowAtl, AFailedLoadReachesTheHostOnceThroughBoxAndEvent) {
  const std::string loadFailed =
      "An Error Occurred While Trying To Load Outlook!\r\nIs it installed properly?";
  for (const AtlVersion& version : kVersions) {
    AtlLibrary atl(version.file, version.windowClass);
    ASSERT_TRUE(atl.Usable()) << version.windowClass;
    BoxAnswer answer;
    ClientUnregistered absent;
    AtlHost placed(atl, answer);
    ASSERT_TRUE(placed.control) << "the container made no control";
    EXPECT_EQ(answer.texts, (std::vector<std::string>{loadFailed}));
    ASSERT_EQ(answer.owners.size(), 1u);
    EXPECT_EQ(answer.owners[0], placed.host);

    placed.ConnectEvents();
    EXPECT_EQ(placed.events->events, (std::vector<ReceivedEvent>{{3, loadFailed}}));
    EventLog* second = new EventLog();
    Connect(*placed.control.Get(), DIID___Ferrymark, *second);
    EXPECT_TRUE(second->events.empty()) << "told once";
    second->Release();

    EXPECT_EQ(WindowText(placed.Child(kLblCaptionId)), "Label1");
    EXPECT_FALSE(IsWindowEnabled(placed.Child(kCmdSyncId)));
    placed.Click();
    EXPECT_EQ(placed.events->events.size(), 1u) << "an inert control runs no pass";
    EXPECT_EQ(answer.texts.size(), 1u);
  }
}

// One pass per control: a click after the pass, as a disabled button still sends it under Wine,
// runs nothing.
TEST(WindowAtl, AClickAfterThePassRunsNothing) {
  for (const AtlVersion& version : kVersions) {
    AtlLibrary atl(version.file, version.windowClass);
    ASSERT_TRUE(atl.Usable()) << version.windowClass;
    BoxAnswer answer;
    AtlHost placed(atl, answer);
    ASSERT_TRUE(placed.control && placed.surface);
    placed.ConnectEvents();
    placed.SetTasking(L"no separator");
    SendMessageW(placed.Child(kCmdSyncId), BM_CLICK, 0, 0);
    const std::vector<ReceivedEvent> afterPass = placed.events->events;
    ASSERT_EQ(afterPass.size(), 2u);
    EXPECT_EQ(answer.texts, (std::vector<std::string>{"No Corvanta Tasks Received, Exiting Sync"}));

    SendMessageW(placed.Child(kCmdSyncId), BM_CLICK, 0, 0);
    placed.Click();
    EXPECT_EQ(placed.events->events, afterPass);
    EXPECT_EQ(answer.texts.size(), 1u);
  }
}

// ATL saves the control to a stream of its own making and makes a new one from it.
TEST(WindowAtl, TheContainerLoadsAControlFromTheStreamItSaved) {
  for (const AtlVersion& version : kVersions) {
    AtlLibrary atl(version.file, version.windowClass);
    ASSERT_TRUE(atl.Usable()) << version.windowClass;
    BoxAnswer answer;
    ComRef<IStream> stream;
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, stream.Receive()), S_OK);
    {
      AtlHost first(atl, answer);
      ASSERT_TRUE(first.control);
      first.SetTasking(L"4|Water the plants");
      ASSERT_EQ(Face<IPersistStreamInit>(first.control.Get(), IID_IPersistStreamInit)
                    ->Save(stream.Get(), TRUE),
                S_OK);
    }
    stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
    AtlHost second(atl, answer, stream.Get());
    ASSERT_TRUE(second.control);
    EXPECT_EQ(second.Tasking(), "4|Water the plants");
    EXPECT_TRUE(answer.texts.empty());
  }
}

// A worker thread of an ATL host reaches the control through the marshaller's proxy.
TEST(WindowAtl, AWorkerThreadCallsTheHostedControl) {
  AtlLibrary atl(kVersions[0].file, kVersions[0].windowClass);
  ASSERT_TRUE(atl.Usable());
  BoxAnswer answer;
  AtlHost placed(atl, answer);
  ASSERT_TRUE(placed.control);
  const WorkerOutcome outcome = CallFromWorker(*placed.control.Get());
  ASSERT_EQ(outcome.unmarshal, S_OK) << "the proxy of _Ferrymark";
  EXPECT_EQ(outcome.put, S_OK);
  EXPECT_EQ(outcome.tasking, "8|From the worker");
  EXPECT_EQ(placed.Tasking(), "8|From the worker");
  EXPECT_EQ(outcome.fontNothing, static_cast<HRESULT>(0x800A01A8));
}

}  // namespace
}  // namespace ferrymark::activex_testing
