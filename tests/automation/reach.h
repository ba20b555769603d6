#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ferrymark/outlook/object_model.h"
#include "ferrymark/platform/clock.h"
#include "ferrymark/platform/locale.h"
#include "ferrymark/stores/memory/store.h"

// The ways a test reaches the engine's object model: directly, or through COM from the test
// double, loaded in process or run as a local server.
namespace ferrymark::automation_testing {

enum class Reach { Engine, InProcess, LocalServer };
std::string NameOf(Reach reach);

// An environment variable set for as long as the object lives (the double reads its mode and
// clock from the environment it starts in).
class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* name, const std::string& value);
  ~ScopedEnvironment();
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  std::string name_;
};

// The calls the double has served in this process (or, asked across processes, in its own),
// read through its application's hidden counter member.
struct DoubleCounts {
  std::uint64_t invokes = 0;
  std::uint64_t nameLookups = 0;
  std::uint64_t enumeratorSteps = 0;
  std::uint64_t saves = 0;  // Save calls that reached the double
};
DoubleCounts ReadDoubleCounts(outlook::Application& doubleApplication);

// Puts the double in a mood through its own members, which a busy double still answers:
// TellDoubleBusy(calls, milliseconds) refuses the next calls and every call for that long
// (-1: until told otherwise); TellDoubleToDenyGuarded(true) refuses reads of guarded members.
void TellDoubleBusy(outlook::Application& doubleApplication, int calls, int milliseconds);
void TellDoubleToDenyGuarded(outlook::Application& doubleApplication, bool deny);

// The engine with the clock and locale a test fixes, and its application reached one way.
struct ReachedEngine {
  explicit ReachedEngine(Reach reach);

  FixedClock clock{DateTime::At(2008, 3, 5, 10, 15, 0)};
  Locale locale{"en_US"};
  stores::memory::Store store{clock, locale};
  std::unique_ptr<ScopedEnvironment> doubleNow;
  std::shared_ptr<outlook::Application> app;
};

}  // namespace ferrymark::automation_testing
