#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "ferrymark/platform/date_time.h"

// Date-times as the store writes them, and the moves between local time and UTC.
namespace ferrymark::stores::ical {

// Whether iCalendar's forms can hold the date-time: the years 1 to 9999.
bool FitsICalendar(DateTime value);
// iCalendar's forms: 20080305T101500 and 20080305. Fail for years that four digits cannot hold.
std::string DateTimeText(DateTime value);
std::string DateText(DateTime value);
// The date-time form only, whole: nullopt for anything else.
std::optional<DateTime> ParseDateTimeText(std::string_view text);

// Between the machine's local time (the TZ rules) and UTC, both held as DateTime. A local time
// that a clock change skips or repeats still converts, to one of its readings.
DateTime UtcOfLocal(DateTime local);
DateTime LocalOfUtc(DateTime utc);

}  // namespace ferrymark::stores::ical
