/*
 * Checks the conversion between calendar times and day numbers held in a double, where the whole
 * part counts days from 1899-12-30 and the fraction is the time of day. The cases run in both
 * directions, then cover rounding to seconds and the two ends of the range.
 */
#include "ferrymark/platform/ole_date.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ferrymark/platform/error.h"

namespace ferrymark {
namespace {

TEST(OleDateTest, CountsDaysFromTheEndOf1899WithTheTimeAsFraction) {
  struct Case {
    double oleDate;
    DateTime value;
  };
  const Case cases[] = {
      {0.0, DateTime::At(1899, 12, 30)},
      {0.5, DateTime::At(1899, 12, 30, 12)},
      {1.25, DateTime::At(1899, 12, 31, 6)},
      // Before day 0 the days count back but the fraction forward.
      {-1.0, DateTime::At(1899, 12, 29)},
      {-1.5, DateTime::At(1899, 12, 29, 12)},
      {-2.75, DateTime::At(1899, 12, 28, 18)},
      {25569.0, DateTime::At(1970, 1, 1)},
      {39512.0 + 22.25 / 24, DateTime::At(2008, 3, 5, 22, 15)},
      {949998.0, DateTime::At(4501, 1, 1)},
      {-657434.0, DateTime::At(100, 1, 1)},
      {2958465.0 + 86399.0 / 86400, DateTime::At(9999, 12, 31, 23, 59, 59)},
  };
  // Each case must survive both directions. For -2.75, two days back gives December 28, and 0.75
  // of a day forward from its midnight gives 18:00.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.oleDate);
    EXPECT_DOUBLE_EQ(ToOleDate(c.value), c.oleDate);
    EXPECT_EQ(FromOleDate(c.oleDate), c.value);
  }
}

TEST(OleDateTest, ReadsToTheNearestWholeSecond) {
  const double second = 1.0 / 86400;
  EXPECT_EQ(FromOleDate(39512.5 + 0.4 * second), DateTime::At(2008, 3, 5, 12));
  EXPECT_EQ(FromOleDate(39512.5 + 0.6 * second), DateTime::At(2008, 3, 5, 12, 0, 1));
  // Below zero, subtracting makes the fraction larger, so the time moves later: 0.6 of a second
  // past 12:00 rounds to 12:00:01.
  EXPECT_EQ(FromOleDate(-1.5 - 0.6 * second), DateTime::At(1899, 12, 29, 12, 0, 1));
}

TEST(OleDateTest, OutsideTheYears100To9999IsOverflow) {
  const DateTime first = DateTime::At(100, 1, 1);
  const DateTime last = DateTime::At(9999, 12, 31, 23, 59, 59);
  // One second beyond either end is already too much, so the limits themselves are the last values
  // accepted.
  EXPECT_THROW(ToOleDate(DateTime::FromSeconds(first.Seconds() - 1)), Error);
  EXPECT_THROW(ToOleDate(DateTime::FromSeconds(last.Seconds() + 1)), Error);
  for (const double oleDate : {-657435.0, 2958466.0, std::numeric_limits<double>::quiet_NaN(),
                               std::numeric_limits<double>::infinity()}) {
    SCOPED_TRACE(oleDate);
    try {
      FromOleDate(oleDate);
      ADD_FAILURE() << "no overflow";
    } catch (const Error& error) {
      EXPECT_EQ(error.Description(), "Overflow");
    }
  }
}

}  // namespace
}  // namespace ferrymark
