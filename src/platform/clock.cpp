#include "ferrymark/platform/clock.h"

#include <algorithm>
#include <ctime>

#include "ferrymark/platform/error.h"

namespace ferrymark {

DateTime SystemClock::Now() const {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (localtime_r(&now, &local) == nullptr) {
    throw Error("The system clock's local time is not available (localtime_r failed)");
  }
  // A leap second (tm_sec 60) has no place in a whole-second local time; it reads as :59.
  return DateTime::At(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                      local.tm_min, std::min(local.tm_sec, 59));
}

}  // namespace ferrymark
