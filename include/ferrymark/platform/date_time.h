#pragma once

#include <compare>
#include <cstdint>
#include <optional>

namespace ferrymark {

// The calendar fields of a date-time.
struct CivilTime {
  int year = 1970;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
};

// A local, time-zone-free date-time with whole-second resolution, counted in seconds from
// 1970-01-01 00:00:00. Whole seconds only: a host keeps the text of a time and later compares it
// for equality with the store's time, so nothing finer than the text may ever be kept.
class DateTime {
 public:
  constexpr DateTime() = default;

  static constexpr DateTime FromSeconds(std::int64_t seconds) { return DateTime(seconds); }
  // nullopt when the fields name no real moment (2008-02-31, 25:00).
  static std::optional<DateTime> FromCivil(const CivilTime& civil);
  // As FromCivil, for fields known to be valid; throws ferrymark::Error otherwise.
  static DateTime At(int year, int month, int day, int hour = 0, int minute = 0, int second = 0);

  constexpr std::int64_t Seconds() const { return seconds_; }
  CivilTime ToCivil() const;
  bool IsMidnight() const;
  DateTime DatePart() const;

  constexpr auto operator<=>(const DateTime&) const = default;

 private:
  constexpr explicit DateTime(std::int64_t seconds) : seconds_(seconds) {}
  std::int64_t seconds_ = 0;
};

}  // namespace ferrymark
