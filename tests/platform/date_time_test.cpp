#include "ferrymark/platform/date_time.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>

#include "ferrymark/platform/error.h"

namespace ferrymark {
namespace {

void ExpectCivil(const CivilTime& actual, const CivilTime& expected) {
  EXPECT_EQ(actual.year, expected.year);
  EXPECT_EQ(actual.month, expected.month);
  EXPECT_EQ(actual.day, expected.day);
  EXPECT_EQ(actual.hour, expected.hour);
  EXPECT_EQ(actual.minute, expected.minute);
  EXPECT_EQ(actual.second, expected.second);
}

TEST(DateTimeTest, KnownMomentsHaveTheirSecondCounts) {
  struct Case {
    CivilTime civil;
    std::int64_t seconds;
  };
  const Case cases[] = {
      {{1970, 1, 1, 0, 0, 0}, 0},
      {{1969, 12, 31, 23, 59, 59}, -1},
      {{2008, 3, 5, 22, 15, 0}, 1204755300},
      {{4501, 1, 1, 0, 0, 0}, 79870665600},
      {{1, 1, 1, 0, 0, 0}, -62135596800},
      {{9999, 12, 31, 23, 59, 59}, 253402300799},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seconds);
    const auto value = DateTime::FromCivil(c.civil);
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(value->Seconds(), c.seconds);
    ExpectCivil(DateTime::FromSeconds(c.seconds).ToCivil(), c.civil);
  }
}

TEST(DateTimeTest, CivilFieldsRoundTripAcrossTheWholeRange) {
  std::mt19937_64 random(20080305);
  std::uniform_int_distribution<std::int64_t> seconds(
      DateTime::At(1, 1, 1).Seconds(), DateTime::At(9999, 12, 31, 23, 59, 59).Seconds());
  for (int i = 0; i < 20000; ++i) {
    const DateTime value = DateTime::FromSeconds(seconds(random));
    SCOPED_TRACE(value.Seconds());
    const auto back = DateTime::FromCivil(value.ToCivil());
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, value);
  }
}

// Callers check the year to tell whether a value lies in their range, so a value outside the
// years 1 to 9999 must show its own year, not one that wrapped into the range.
TEST(DateTimeTest, ValuesBeyondTheRangeShowTheirTrueYear) {
  const struct {
    std::int64_t seconds;
    CivilTime civil;
  } cases[] = {
      {253402300800, {10000, 1, 1, 0, 0, 0}},    {971890963200, {32768, 1, 1, 0, 0, 0}},
      {4355806060800, {140000, 1, 1, 0, 0, 0}},  {-62135596801, {0, 12, 31, 23, 59, 59}},
      {-1096225401600, {-32768, 1, 1, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seconds);
    ExpectCivil(DateTime::FromSeconds(c.seconds).ToCivil(), c.civil);
  }
  // At the ends of the count the year saturates rather than wrap.
  EXPECT_GT(DateTime::FromSeconds(std::numeric_limits<std::int64_t>::max()).ToCivil().year, 9999);
  EXPECT_LT(DateTime::FromSeconds(std::numeric_limits<std::int64_t>::min()).ToCivil().year, 1);
}

TEST(DateTimeTest, FieldsThatNameNoMomentAreRefused) {
  const CivilTime invalid[] = {
      {2008, 2, 30, 0, 0, 0}, {2007, 2, 29, 0, 0, 0}, {1900, 2, 29, 0, 0, 0},
      {2008, 4, 31, 0, 0, 0}, {2008, 0, 1, 0, 0, 0},  {2008, 13, 1, 0, 0, 0},
      {2008, 1, 0, 0, 0, 0},  {2008, 1, 32, 0, 0, 0}, {2008, 1, 1, 24, 0, 0},
      {2008, 1, 1, -1, 0, 0}, {2008, 1, 1, 0, 60, 0}, {2008, 1, 1, 0, 0, 60},
      {2008, 1, 1, 0, 0, -1}, {0, 1, 1, 0, 0, 0},     {10000, 1, 1, 0, 0, 0},
  };
  for (const auto& civil : invalid) {
    SCOPED_TRACE(::testing::Message() << civil.year << "-" << civil.month << "-" << civil.day << " "
                                      << civil.hour << ":" << civil.minute << ":" << civil.second);
    EXPECT_FALSE(DateTime::FromCivil(civil).has_value());
    EXPECT_THROW(
        DateTime::At(civil.year, civil.month, civil.day, civil.hour, civil.minute, civil.second),
        Error);
  }
  EXPECT_TRUE(DateTime::FromCivil({2008, 2, 29, 23, 59, 59}).has_value());
  EXPECT_TRUE(DateTime::FromCivil({2000, 2, 29, 0, 0, 0}).has_value());
}

TEST(DateTimeTest, AtNamesTheFieldsItRefused) {
  try {
    DateTime::At(2008, 2, 31);
    FAIL() << "no error for 2008-02-31";
  } catch (const Error& error) {
    EXPECT_NE(error.Description().find("2008-2-31"), std::string::npos) << error.Description();
  }
}

TEST(DateTimeTest, DatePartAndMidnightHoldOnBothSidesOf1970) {
  struct Case {
    DateTime value;
    DateTime datePart;
    bool midnight;
  };
  const Case cases[] = {
      {DateTime::At(2008, 3, 5, 22, 15), DateTime::At(2008, 3, 5), false},
      {DateTime::At(2008, 3, 5), DateTime::At(2008, 3, 5), true},
      {DateTime::At(2008, 3, 5, 0, 0, 1), DateTime::At(2008, 3, 5), false},
      {DateTime::At(1969, 12, 31, 23, 59, 59), DateTime::At(1969, 12, 31), false},
      {DateTime::At(1000, 6, 1, 12), DateTime::At(1000, 6, 1), false},
      {DateTime::At(1000, 6, 1), DateTime::At(1000, 6, 1), true},
      {DateTime::At(4501, 1, 1), DateTime::At(4501, 1, 1), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.Seconds());
    EXPECT_EQ(c.value.DatePart(), c.datePart);
    EXPECT_EQ(c.value.IsMidnight(), c.midnight);
  }
}

}  // namespace
}  // namespace ferrymark
