#include "stores/automation/busy_client.h"

#include <windows.h>

#include <algorithm>
#include <atomic>

#include "ferrymark/platform/error.h"

namespace ferrymark::stores::automation {
namespace {

constexpr std::chrono::milliseconds kFirstWait{100};
constexpr std::chrono::milliseconds kLongestWait{2000};

std::string SecondsText(std::chrono::milliseconds span) {
  const auto seconds = std::max<long long>(1, (span.count() + 500) / 1000);
  return std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
}

}  // namespace

bool IsBusyRefusal(HRESULT result) {
  return result == RPC_E_CALL_REJECTED || result == RPC_E_SERVERCALL_RETRYLATER;
}

std::chrono::milliseconds NextBusyWait(std::chrono::milliseconds refusedFor,
                                       std::chrono::milliseconds patience) {
  if (refusedFor >= patience) return std::chrono::milliseconds{0};
  // About as long again as it has been refused: the waits double.
  const auto wait = std::clamp(refusedFor, kFirstWait, kLongestWait);
  return std::min(wait, patience - refusedFor);
}

std::string StayedBusyDescription(std::string_view call, std::chrono::milliseconds patience) {
  return std::string(call) + ": Outlook stayed busy for " + SecondsText(patience) +
         " and refused the call (a dialog box is open in it, or it is still starting its "
         "add-ins). Close its dialog boxes, wait until it has started, and sync again.";
}

void WaitForBusyClient(std::chrono::milliseconds wait) {
  Sleep(static_cast<DWORD>(wait.count()));
}

void ThrowStayedBusy(std::string_view call, std::chrono::milliseconds patience) {
  throw Error(StayedBusyDescription(call, patience));
}

// Lives on the heap with COM's references; the owner holds one of its own.
class BusyClientFilter::Filter final : public IMessageFilter {
 public:
  explicit Filter(std::chrono::milliseconds patience) : patience_(patience) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** object) override {
    if (!object) return E_POINTER;
    if (IsEqualIID(id, IID_IUnknown) || IsEqualIID(id, IID_IMessageFilter)) {
      *object = static_cast<IMessageFilter*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++references_); }
  ULONG STDMETHODCALLTYPE Release() override {
    const long left = --references_;
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }

  // Calls into this apartment are the host's business, not the client's: take them.
  DWORD STDMETHODCALLTYPE HandleInComingCall(DWORD, HTASK, DWORD, LPINTERFACEINFO) override {
    return SERVERCALL_ISHANDLED;
  }
  // The wait in milliseconds before COM tries again; -1 gives up, and the call then fails with
  // RPC_E_CALL_REJECTED.
  DWORD STDMETHODCALLTYPE RetryRejectedCall(HTASK, DWORD elapsed, DWORD rejectType) override {
    if (rejectType != SERVERCALL_RETRYLATER) return static_cast<DWORD>(-1);
    const auto wait = NextBusyWait(std::chrono::milliseconds(elapsed), patience_);
    if (wait.count() == 0) return static_cast<DWORD>(-1);
    // Values below 100 mean "at once"; the first wait is 100 already.
    return static_cast<DWORD>(std::max<long long>(wait.count(), 100));
  }
  DWORD STDMETHODCALLTYPE MessagePending(HTASK, DWORD, DWORD) override {
    return PENDINGMSG_WAITDEFPROCESS;
  }

 private:
  std::chrono::milliseconds patience_;
  std::atomic<long> references_{1};
};

BusyClientFilter::BusyClientFilter(std::chrono::milliseconds patience)
    : filter_(new Filter(patience)) {
  // Refused only outside a single-threaded apartment, where COM offers no filter anyway.
  registered_ = SUCCEEDED(CoRegisterMessageFilter(filter_, &previous_));
}

BusyClientFilter::~BusyClientFilter() {
  if (registered_) {
    IMessageFilter* ours = nullptr;
    CoRegisterMessageFilter(previous_, &ours);
    if (ours) ours->Release();
    if (previous_) previous_->Release();
  }
  filter_->Release();
}

}  // namespace ferrymark::stores::automation
