#include "ferrymark/platform/date_time.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <string>

#include "ferrymark/platform/error.h"

namespace ferrymark {
namespace {

constexpr std::int64_t kSecondsPerDay = 86400;

// Floor division, so that times before 1970 fall into the day they belong to.
std::int64_t FloorDiv(std::int64_t value, std::int64_t divisor) {
  std::int64_t quotient = value / divisor;
  if (value % divisor != 0 && (value < 0) != (divisor < 0)) --quotient;
  return quotient;
}

// The proleptic Gregorian date of a day count from 1970-01-01, exact for every count (after
// H. Hinnant's civil_from_days). std::chrono::year ends at 32767 and wraps beyond it, and callers
// tell a value outside their years by its year. Years beyond an int saturate.
CivilTime CivilOfDays(std::int64_t days) {
  constexpr std::int64_t kDaysPerEra = 146097;  // 400 years
  const std::int64_t shifted = days + 719468;   // from 0000-03-01
  const std::int64_t era = FloorDiv(shifted, kDaysPerEra);
  const std::int64_t dayOfEra = shifted - era * kDaysPerEra;
  const std::int64_t yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const std::int64_t monthFromMarch = (5 * dayOfYear + 2) / 153;
  const int day = static_cast<int>(dayOfYear - (153 * monthFromMarch + 2) / 5 + 1);
  const int month = static_cast<int>(monthFromMarch < 10 ? monthFromMarch + 3 : monthFromMarch - 9);
  const std::int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
  return CivilTime{static_cast<int>(std::clamp<std::int64_t>(year, std::numeric_limits<int>::min(),
                                                             std::numeric_limits<int>::max())),
                   month, day};
}

}  // namespace

std::optional<DateTime> DateTime::FromCivil(const CivilTime& civil) {
  // Automation dates end at 9999; keeping the same range spares every caller a check.
  if (civil.year < 1 || civil.year > 9999) return std::nullopt;
  if (civil.month < 1 || civil.month > 12 || civil.day < 1 || civil.day > 31) return std::nullopt;
  if (civil.hour < 0 || civil.hour > 23 || civil.minute < 0 || civil.minute > 59 ||
      civil.second < 0 || civil.second > 59) {
    return std::nullopt;
  }
  const std::chrono::year_month_day date{std::chrono::year{civil.year},
                                         std::chrono::month{static_cast<unsigned>(civil.month)},
                                         std::chrono::day{static_cast<unsigned>(civil.day)}};
  if (!date.ok()) return std::nullopt;
  const std::int64_t days = std::chrono::sys_days{date}.time_since_epoch().count();
  return DateTime(days * kSecondsPerDay + civil.hour * 3600 + civil.minute * 60 + civil.second);
}

DateTime DateTime::At(int year, int month, int day, int hour, int minute, int second) {
  const auto value = FromCivil({year, month, day, hour, minute, second});
  if (!value) {
    throw Error("No such date-time: " + std::to_string(year) + "-" + std::to_string(month) + "-" +
                std::to_string(day) + " " + std::to_string(hour) + ":" + std::to_string(minute) +
                ":" + std::to_string(second) +
                " (years 1 to 9999, a day that exists in its month, hours 0 to 23)");
  }
  return *value;
}

CivilTime DateTime::ToCivil() const {
  std::int64_t secondOfDay = seconds_ % kSecondsPerDay;
  if (secondOfDay < 0) secondOfDay += kSecondsPerDay;
  CivilTime civil = CivilOfDays(FloorDiv(seconds_, kSecondsPerDay));
  civil.hour = static_cast<int>(secondOfDay / 3600);
  civil.minute = static_cast<int>(secondOfDay / 60 % 60);
  civil.second = static_cast<int>(secondOfDay % 60);
  return civil;
}

bool DateTime::IsMidnight() const {
  return seconds_ == DatePart().seconds_;
}

DateTime DateTime::DatePart() const {
  return DateTime(FloorDiv(seconds_, kSecondsPerDay) * kSecondsPerDay);
}

}  // namespace ferrymark
