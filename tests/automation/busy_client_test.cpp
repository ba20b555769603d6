#include "stores/automation/busy_client.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>

#include "com/variant.h"
#include "ferrymark/platform/error.h"
#include "reach.h"

// A busy client's refusals are tried again with a growing wait that never runs past the limit.
namespace ferrymark::automation_testing {
namespace {

using namespace std::chrono_literals;
using stores::automation::NextBusyWait;

TEST(BusyClient, TheWaitGrowsFromATenthOfASecondToTwoAndStopsAtThePatience) {
  struct Case {
    std::chrono::milliseconds refusedFor, patience, wait;
  };
  for (const Case& c :
       {Case{0ms, 60000ms, 100ms}, Case{100ms, 60000ms, 100ms}, Case{400ms, 60000ms, 400ms},
        Case{1500ms, 60000ms, 1500ms}, Case{9000ms, 60000ms, 2000ms}, Case{59500ms, 60000ms, 500ms},
        Case{60000ms, 60000ms, 0ms}, Case{70000ms, 60000ms, 0ms}}) {
    SCOPED_TRACE(c.refusedFor.count());
    EXPECT_EQ(NextBusyWait(c.refusedFor, c.patience), c.wait);
  }
}

// Told to refuse the next calls, the double answers them as a busy client; the store's calls
// get through once it answers again.
TEST(BusyClient, TheDoubleRefusesTheCallsItIsToldToAndTheStoreTriesAgain) {
  ReachedEngine world(Reach::InProcess);
  auto task = world.app->CreateItem(outlook::olTaskItem);
  task->SetSubject("patient");
  IDispatch* item = dynamic_cast<com::Dispatched&>(*task).DispatchPointer();
  LPOLESTR name = const_cast<LPOLESTR>(L"Subject");
  DISPID id = DISPID_UNKNOWN;
  ASSERT_EQ(item->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &id), S_OK);
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  com::ComVariant result;

  TellDoubleBusy(*world.app, 1, 0);
  EXPECT_EQ(item->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none,
                         result.Receive(), nullptr, nullptr),
            RPC_E_SERVERCALL_RETRYLATER);
  EXPECT_EQ(item->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none,
                         result.Receive(), nullptr, nullptr),
            S_OK);

  TellDoubleBusy(*world.app, 3, 0);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(task->Subject(), "patient");
  EXPECT_GE(std::chrono::steady_clock::now() - started, 250ms);
}

}  // namespace
}  // namespace ferrymark::automation_testing
