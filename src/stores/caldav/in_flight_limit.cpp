#include "stores/caldav/in_flight_limit.h"

#include <algorithm>
#include <cmath>

namespace ferrymark::stores::caldav {
namespace {

// A round is this many answers for each request in flight: about one round trip's worth.
constexpr std::size_t kAnswersPerRound = 1;
// Fewer requests than this waiting at the server: it has room for more.
constexpr double kFewWaiting = 2.0;
// More than this waiting: they only wait, and hold connections.
constexpr double kManyWaiting = 4.0;

}  // namespace

InFlightLimit::InFlightLimit(std::size_t first, std::size_t most)
    : limit_(std::max<std::size_t>(1, std::min(first, most))),
      most_(std::max<std::size_t>(1, most)) {}

void InFlightLimit::Answered(TimePoint sent, TimePoint at) {
  const double seconds = std::max(0.0, std::chrono::duration<double>(at - sent).count());
  fastest_ = std::min(fastest_, seconds);
  // An answer to a request sent before the limit last changed tells of the limit before.
  if (sent < roundStart_) return;
  round_.push_back(seconds);
  if (round_.size() >= kAnswersPerRound * limit_) EndRound(at);
}

void InFlightLimit::StartRound(TimePoint at) {
  roundStart_ = at;
  round_.clear();
}

void InFlightLimit::EndRound(TimePoint at) {
  const auto middle = round_.begin() + static_cast<std::ptrdiff_t>(round_.size() / 2);
  std::nth_element(round_.begin(), middle, round_.end());
  const double typical = *middle;
  round_.clear();
  if (typical <= 0.0) return;
  // Of the requests in flight, those the server serves in the fastest time; the rest wait.
  const double served = static_cast<double>(limit_) * fastest_ / typical;
  const double waiting = static_cast<double>(limit_) - served;
  const std::size_t before = limit_;
  if (waiting < kFewWaiting) {
    limit_ = std::min(most_, crowded_ ? limit_ + std::max<std::size_t>(1, limit_ / 4) : limit_ * 2);
  } else if (waiting > kManyWaiting) {
    crowded_ = true;
    const auto enough = static_cast<std::size_t>(std::ceil(served + kManyWaiting));
    limit_ = std::max<std::size_t>(1, std::min(limit_ - 1, enough));
  }
  if (limit_ != before) StartRound(at);
}

void InFlightLimit::Busy(TimePoint at) {
  limit_ = std::max<std::size_t>(1, limit_ / 2);
  most_ = limit_;
  crowded_ = true;
  StartRound(at);
}

}  // namespace ferrymark::stores::caldav
