#pragma once

#include <chrono>
#include <cstddef>
#include <limits>
#include <vector>

namespace ferrymark::stores::caldav {

// How many requests of a batch are in flight at once: enough to keep the server busy across the
// distance to it, and few more, so that requests do not merely wait at the server.
//
// Each request's time from its sending to its answer is the distance plus the server's time,
// plus its wait behind others at the server; the fastest answer seen is that time with no wait.
// After each round of answers (as many as the limit), the requests in flight beyond what the
// server serves in that fastest time (limit x fastest / the round's mean time) are the ones that
// wait at it. While fewer than two wait, the server has room, and the limit doubles, up to
// `most`; while more than four wait, it comes down by one a round. Too many in flight costs a
// server only a wait, too few costs its time: so the limit grows fast and comes down slowly, and
// a round that one slow answer held up takes away one request, not half. A server far away that
// serves many at once gets many in flight; one that serialises its writes gets a few more than
// fit in the round trip. A server that says it is busy halves the limit, and it grows no more.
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
  bool crowded_ = false;  // the server has had more waiting than it needs: grow by one, not double
  double fastest_ = std::numeric_limits<double>::infinity();  // seconds
  TimePoint roundStart_{};  // answers to requests sent before this count for the last round
  std::vector<double> round_;  // the answer times of this round, in seconds
};

}  // namespace ferrymark::stores::caldav
