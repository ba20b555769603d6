#pragma once

#include <chrono>
#include <cstddef>
#include <limits>
#include <vector>

namespace ferrymark::stores::caldav {

// How many requests of a batch are in flight at once: enough to keep the server busy across the
// distance to it, and few more, so that requests do not merely wait at the server (or, past the
// connections it takes, at its door).
//
// Each request's time from its sending to its answer is the distance plus the server's time,
// plus its wait behind others; the fastest answer seen is that time with no wait. A round is as
// many answers as the limit, to requests sent under that limit; its middle answer time stands
// for it, so that a few answers held up by something else do not decide it. Of the requests in
// flight, the server serves limit x fastest / middle in the fastest time; the rest wait. While
// fewer than two wait, the server has room: the limit doubles, up to `most`, until the server
// has once had too many, and from then on grows by a quarter. While more than four wait, it
// comes down by one, or at once to what the server serves and four when far more wait. A server
// far away that serves many at once thus gets many in flight; one that serialises its writes a
// few more than fit in the round trip. A server that says it is busy halves the limit, and it
// grows no more.
class InFlightLimit {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  InFlightLimit(std::size_t first, std::size_t most);
  std::size_t Limit() const { return limit_; }
  // The answer to a request sent at `sent` came at `at`.
  void Answered(TimePoint sent, TimePoint at);
  // The server answered 429 or 503 at `at`.
  void Busy(TimePoint at);

 private:
  void EndRound(TimePoint at);
  void StartRound(TimePoint at);

  std::size_t limit_;
  std::size_t most_;
  bool crowded_ = false;  // more have waited than the server needs: grow by a quarter, not double
  double fastest_ = std::numeric_limits<double>::infinity();  // seconds
  TimePoint roundStart_{};  // answers to requests sent before this count for the last round
  std::vector<double> round_;  // the answer times of this round, in seconds
};

}  // namespace ferrymark::stores::caldav
