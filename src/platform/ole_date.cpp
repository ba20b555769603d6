/*
 * Converts between DateTime, which counts seconds from 1970, and the automation date, a double
 * that counts days from 30 December 1899 with the time as its fraction.
 */
#include "ferrymark/platform/ole_date.h"

#include <cmath>
#include <cstdint>

#include "ferrymark/platform/error.h"

namespace ferrymark {
namespace {

constexpr std::int64_t kSecondsPerDay = 86400;
// 30 December 1899 to 1 January 1970.
constexpr std::int64_t kDaysBeforeUnixEpoch = 25569;
// 1 January 100 and the last second of 31 December 9999.
constexpr double kFirstOleDate = -657434.0;
// Exclusive bound: any time on day 2958465 still passes.
constexpr double kLastOleDate = 2958466.0;

std::int64_t SecondsFromOleEpoch(DateTime value) {
  return value.Seconds() + kDaysBeforeUnixEpoch * kSecondsPerDay;
}

}  // namespace

double ToOleDate(DateTime value) {
  const std::int64_t seconds = SecondsFromOleEpoch(value);
  std::int64_t days = seconds / kSecondsPerDay;
  std::int64_t timeOfDay = seconds % kSecondsPerDay;
  // Division truncates toward zero, so times before the epoch need a borrow: -64800 seconds
  // becomes day -1 and 21600 seconds.
  if (timeOfDay < 0) {
    --days;
    timeOfDay += kSecondsPerDay;
  }
  const double fraction = static_cast<double>(timeOfDay) / kSecondsPerDay;
  // The fraction counts away from zero on negative days: day -1 at 06:00 is -1.25, not -0.75.
  const double oleDate =
      days >= 0 ? static_cast<double>(days) + fraction : static_cast<double>(days) - fraction;
  if (oleDate < kFirstOleDate || oleDate >= kLastOleDate) throw Error(ErrorKind::Overflow);
  return oleDate;
}

DateTime FromOleDate(double oleDate) {
  // The negated test also turns NaN away.
  if (!(oleDate >= kFirstOleDate && oleDate < kLastOleDate)) throw Error(ErrorKind::Overflow);
  const double days = std::trunc(oleDate);
  const auto timeOfDay =
      static_cast<std::int64_t>(std::llround(std::fabs(oleDate - days) * kSecondsPerDay));
  const std::int64_t seconds = static_cast<std::int64_t>(days) * kSecondsPerDay + timeOfDay;
  return DateTime::FromSeconds(seconds - kDaysBeforeUnixEpoch * kSecondsPerDay);
}

}  // namespace ferrymark
