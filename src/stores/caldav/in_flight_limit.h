#pragma once

#include <chrono>
#include <cstddef>

namespace ferrymark::stores::caldav {

// How many requests of a batch are in flight at once. It starts low and doubles while a round of
// answers comes faster than the best round before, up to `most`; a round that comes no faster
// takes it back to the best, where it stays. A server that says it is busy halves it, and it
// grows no more. Servers differ: one that serialises its writes and serves few connections
// answers no faster, or slower, with more at once; one that serves many hides the distance only
// with many.
class InFlightLimit {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  InFlightLimit(std::size_t first, std::size_t most, TimePoint start);
  std::size_t Limit() const { return limit_; }
  // An answer came at `at`.
  void Answered(TimePoint at);
  // The server answered 429 or 503 at `at`.
  void Busy(TimePoint at);

 private:
  void StartRound(TimePoint at);

  std::size_t limit_;
  std::size_t most_;
  std::size_t bestLimit_;
  double bestRate_ = 0.0;  // answers a second
  TimePoint roundStart_;
  std::size_t roundAnswers_ = 0;
};

}  // namespace ferrymark::stores::caldav
