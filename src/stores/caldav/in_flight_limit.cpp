#include "stores/caldav/in_flight_limit.h"

#include <algorithm>

namespace ferrymark::stores::caldav {
namespace {

// A round is this many answers for each request in flight: enough that one slow answer does not
// decide it.
constexpr std::size_t kAnswersPerRound = 4;
// How much faster a round must come to count as faster: less is the noise of a shared machine.
constexpr double kFaster = 1.15;

}  // namespace

InFlightLimit::InFlightLimit(std::size_t first, std::size_t most, TimePoint start)
    : limit_(std::max<std::size_t>(1, std::min(first, most))),
      most_(std::max<std::size_t>(1, most)),
      bestLimit_(limit_),
      roundStart_(start) {}

void InFlightLimit::StartRound(TimePoint at) {
  roundStart_ = at;
  roundAnswers_ = 0;
}

void InFlightLimit::Answered(TimePoint at) {
  if (++roundAnswers_ < kAnswersPerRound * limit_) return;
  const double seconds = std::chrono::duration<double>(at - roundStart_).count();
  const double rate = seconds > 0.0 ? static_cast<double>(roundAnswers_) / seconds : 1e12;
  StartRound(at);
  if (rate > bestRate_ * kFaster) {
    bestRate_ = rate;
    bestLimit_ = limit_;
    limit_ = std::min(most_, limit_ * 2);
    return;
  }
  // More at once did not help: back to the best, and no more trying.
  most_ = bestLimit_;
  limit_ = bestLimit_;
}

void InFlightLimit::Busy(TimePoint at) {
  limit_ = std::max<std::size_t>(1, limit_ / 2);
  most_ = limit_;
  bestLimit_ = limit_;
  bestRate_ = 0.0;
  StartRound(at);
}

}  // namespace ferrymark::stores::caldav
