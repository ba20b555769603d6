#pragma once

#include <objbase.h>

#include <chrono>
#include <string>
#include <string_view>

// A client that is busy (a modal dialog box open, its add-ins still starting after automation
// started it) refuses calls for a while. Refused calls are tried again with a growing wait, up to
// a limit for each call, and only then fail.
namespace ferrymark::stores::automation {

inline constexpr std::chrono::milliseconds kDefaultBusyPatience{60000};

// Whether the call was refused because the client is busy, rather than failed.
bool IsBusyRefusal(HRESULT result);

// How long to wait before trying a refused call again, given how long it has been refused; 0
// when the patience is spent. The wait grows from 100 ms to 2 s and never runs past the patience.
std::chrono::milliseconds NextBusyWait(std::chrono::milliseconds refusedFor,
                                       std::chrono::milliseconds patience);

// What the person at the prompt reads when the client stayed busy.
std::string StayedBusyDescription(std::string_view call, std::chrono::milliseconds patience);

// The apartment's message filter for as long as the object lives: where COM itself offers a
// refused call to the filter, the filter waits and retries as above; the host's own filter is
// put back when it goes.
class BusyClientFilter {
 public:
  explicit BusyClientFilter(std::chrono::milliseconds patience);
  ~BusyClientFilter();
  BusyClientFilter(const BusyClientFilter&) = delete;
  BusyClientFilter& operator=(const BusyClientFilter&) = delete;

 private:
  class Filter;
  Filter* filter_ = nullptr;
  IMessageFilter* previous_ = nullptr;
  bool registered_ = false;
};

// Runs `attempt` (a call to the client returning its HRESULT) until the client stops refusing it
// as busy, waiting between tries; fails naming the call once the patience is spent.
template <typename Attempt>
HRESULT CallPatiently(std::string_view call, std::chrono::milliseconds patience, Attempt&& attempt);

void WaitForBusyClient(std::chrono::milliseconds wait);
[[noreturn]] void ThrowStayedBusy(std::string_view call, std::chrono::milliseconds patience);

template <typename Attempt>
HRESULT CallPatiently(std::string_view call, std::chrono::milliseconds patience,
                      Attempt&& attempt) {
  const auto started = std::chrono::steady_clock::now();
  for (;;) {
    const HRESULT result = attempt();
    if (!IsBusyRefusal(result)) return result;
    const auto refusedFor = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - started);
    const auto wait = NextBusyWait(refusedFor, patience);
    if (wait.count() == 0) ThrowStayedBusy(call, patience);
    WaitForBusyClient(wait);
  }
}

}  // namespace ferrymark::stores::automation
