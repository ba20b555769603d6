/*
 * Converts DateTime values to and from iCalendar's text forms, and between local time and UTC
 * through the C library. The two text writers and UtcOfLocal pass their input through one year
 * check first, which throws Error, so a year fills exactly four digits. Parsing reports bad text
 * as nullopt instead.
 */
#include "stores/ical/times.h"

#include <cstdio>
#include <ctime>

#include "ferrymark/platform/error.h"

namespace ferrymark::stores::ical {
namespace {

CivilTime FourDigitYear(DateTime value) {
  const CivilTime civil = value.ToCivil();
  if (!FitsICalendar(value)) {
    // Gives plain seconds because DateTimeText calls this function and would recurse without end
    // on such a value.
    throw Error("The date-time " + std::to_string(value.Seconds()) +
                " (seconds from 1970) lies outside the years 1 to 9999 that iCalendar can hold");
  }
  return civil;
}

// A tm counts years from 1900 and months from 0; a leap second, 60, is held at 59.
DateTime FromTm(const std::tm& fields) {
  const auto value =
      DateTime::FromCivil({fields.tm_year + 1900, fields.tm_mon + 1, fields.tm_mday, fields.tm_hour,
                           fields.tm_min, fields.tm_sec > 59 ? 59 : fields.tm_sec});
  if (!value) throw Error("A converted date-time lies outside the years 1 to 9999");
  return *value;
}

}  // namespace

bool FitsICalendar(DateTime value) {
  const int year = value.ToCivil().year;
  return year >= 1 && year <= 9999;
}

std::string DateTimeText(DateTime value) {
  const CivilTime c = FourDigitYear(value);
  char text[32];
  std::snprintf(text, sizeof text, "%04d%02d%02dT%02d%02d%02d", c.year, c.month, c.day, c.hour,
                c.minute, c.second);
  return text;
}

std::string DateText(DateTime value) {
  const CivilTime c = FourDigitYear(value);
  char text[16];
  std::snprintf(text, sizeof text, "%04d%02d%02d", c.year, c.month, c.day);
  return text;
}

std::optional<DateTime> ParseDateTimeText(std::string_view text) {
  if (text.size() != 15 || text[8] != 'T') return std::nullopt;
  int digits[14];
  int n = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i == 8) continue;
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    digits[n++] = text[i] - '0';
  }
  // Indexes skip the T: in 20080305T101500, number(8, 2) reads the hour, 10. Only digits are
  // checked here, so a month of 13 reaches FromCivil.
  const auto number = [&](int from, int count) {
    int value = 0;
    for (int i = from; i < from + count; ++i) value = value * 10 + digits[i];
    return value;
  };
  return DateTime::FromCivil(
      {number(0, 4), number(4, 2), number(6, 2), number(8, 2), number(10, 2), number(12, 2)});
}

DateTime UtcOfLocal(DateTime local) {
  const CivilTime c = FourDigitYear(local);
  std::tm fields{};
  fields.tm_year = c.year - 1900;
  fields.tm_mon = c.month - 1;
  fields.tm_mday = c.day;
  fields.tm_hour = c.hour;
  fields.tm_min = c.minute;
  fields.tm_sec = c.second;
  // Lets mktime decide from the zone's rules whether daylight saving applies.
  fields.tm_isdst = -1;
  fields.tm_wday = -1;  // mktime's -1 is also a valid time; an untouched tm_wday tells them apart
  const std::time_t utc = std::mktime(&fields);
  // With TZ at UTC, 1969-12-31 23:59:59 rightly gives -1, but mktime then sets tm_wday to 3.
  if (utc == -1 && fields.tm_wday == -1) {
    throw Error("The local time " + DateTimeText(local) + " cannot be converted to UTC");
  }
  return DateTime::FromSeconds(utc);
}

DateTime LocalOfUtc(DateTime utc) {
  const std::time_t seconds = utc.Seconds();
  std::tm fields{};
  if (localtime_r(&seconds, &fields) == nullptr) {
    throw Error("The UTC time " + DateTimeText(utc) + " cannot be converted to local time");
  }
  // The zone offset can move the year, so the local result goes through FromTm's check.
  return FromTm(fields);
}

}  // namespace ferrymark::stores::ical
