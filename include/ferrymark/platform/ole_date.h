#pragma once

#include "ferrymark/platform/date_time.h"

namespace ferrymark {

// The automation date (VT_DATE): days from 30 December 1899, the time of day as the fraction.
// Before that day the whole days count back while the fraction still counts forward: -1.5 is
// 29 December 1899 at noon. It holds the years 100 to 9999.

// Throws ferrymark::Error ("Overflow") for a value outside those years.
double ToOleDate(DateTime value);

// To the nearest whole second. Throws ferrymark::Error ("Overflow") for a value outside those
// years or not a number.
DateTime FromOleDate(double oleDate);

}  // namespace ferrymark
