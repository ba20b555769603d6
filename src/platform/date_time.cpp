#include "ferrymark/platform/date_time.h"

#include <chrono>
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
  const std::int64_t days = FloorDiv(seconds_, kSecondsPerDay);
  const std::int64_t secondOfDay = seconds_ - days * kSecondsPerDay;
  const std::chrono::year_month_day date{
      std::chrono::sys_days{std::chrono::days{static_cast<std::chrono::days::rep>(days)}}};
  return CivilTime{static_cast<int>(date.year()),
                   static_cast<int>(static_cast<unsigned>(date.month())),
                   static_cast<int>(static_cast<unsigned>(date.day())),
                   static_cast<int>(secondOfDay / 3600),
                   static_cast<int>(secondOfDay / 60 % 60),
                   static_cast<int>(secondOfDay % 60)};
}

bool DateTime::IsMidnight() const {
  return seconds_ == DatePart().seconds_;
}

DateTime DateTime::DatePart() const {
  return DateTime(FloorDiv(seconds_, kSecondsPerDay) * kSecondsPerDay);
}

}  // namespace ferrymark
