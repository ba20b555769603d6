/*
 * Pins down how text becomes a number and how a double becomes an integer. Two tests contrast a
 * lenient reader, which takes the leading number and falls back to 0, with a strict one that gives
 * no value unless the whole text is a number. The other two cover rounding and the range check
 * that follows it.
 */
#include "ferrymark/platform/numbers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "ferrymark/platform/error.h"

namespace ferrymark {
namespace {

// White space is skipped even between digits, so "1 2" reads as 12. An exponent counts only when
// digits follow: "2E-1x" is 0.2, but "1e+" stays 1.
TEST(LeadingNumber, ReadsTheNumberAtTheStartOfTheText) {
  const struct {
    const char* text;
    double expected;
  } cases[] = {
      {"12", 12},         {"12abc", 12},      {"abc", 0},          {"", 0},
      {"1 2", 12},        {"\t1\n2 ", 12},    {"3.7", 3.7},        {"-0.5", -0.5},
      {"&H10", 16},       {"&h1f", 31},       {"&O17", 15},        {"&Hxyz", 0},
      {"+4", 4},          {"-", 0},           {".5", 0.5},         {"1.5.6", 1.5},
      {"1e3", 1000},      {"2E-1x", 0.2},     {"1e", 1},           {"1e+", 1},
      {"7,5", 7},         {"  -  3", -3},     {"True", 0},         {"0x10", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_DOUBLE_EQ(LeadingNumber(c.text), c.expected);
  }
}

TEST(ParseNumberText, AcceptsOnlyATextThatIsANumberAsAWhole) {
  EXPECT_EQ(ParseNumberText(" 42 "), 42.0);
  EXPECT_EQ(ParseNumberText("&H10"), 16.0);
  EXPECT_EQ(ParseNumberText("-1.25e2"), -125.0);
  for (const char* text : {"", "12abc", "abc", "1.2.3", "-", "&H"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(ParseNumberText(text).has_value());
  }
}

TEST(Rounding, DownGoesTowardMinusInfinityAndHalvesGoToEven) {
  EXPECT_EQ(RoundDown(3.7), 3);
  EXPECT_EQ(RoundDown(-0.5), -1);
  EXPECT_EQ(RoundDown(-3.0), -3);
  const struct {
    double value;
    double expected;
  } halves[] = {{0.5, 0}, {1.5, 2}, {2.5, 2}, {-0.5, 0}, {-1.5, -2}, {2.6, 3}, {-2.4, -2}};
  for (const auto& h : halves) {
    SCOPED_TRACE(h.value);
    EXPECT_EQ(RoundHalfEven(h.value), h.expected);
  }
}

// The range applies to the rounded value: 32767.4 becomes 32767 and fits, -32768.5 goes to the
// even -32768, but 32767.5 becomes 32768 and overflows.
TEST(Rounding, CheckedIntegersOverflowOutsideTheirRange) {
  EXPECT_EQ(ToInt16Checked(32767.4), 32767);
  EXPECT_EQ(ToInt16Checked(-32768.5), -32768);
  EXPECT_EQ(ToInt32Checked(40000), 40000);
  for (double value : {32767.5, -32769.0, 40000.0, std::nan("")}) {
    SCOPED_TRACE(value);
    try {
      ToInt16Checked(value);
      FAIL() << "no overflow";
    } catch (const Error& e) {
      EXPECT_EQ(e.Description(), "Overflow");
    }
  }
  EXPECT_THROW(ToInt32Checked(2147483648.0), Error);
}

}  // namespace
}  // namespace ferrymark
