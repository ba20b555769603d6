/*
 * Checks the conversions of a value that can be empty or hold a boolean, number, text, date or
 * object. Each test takes one target type and feeds it several kinds of content, including some it
 * must refuse. Refusals are compared by their message, because "Overflow", "Type mismatch" and
 * "Object required" tell different failures apart.
 */
#include "ferrymark/platform/variant.h"

#include <gtest/gtest.h>

#include "ferrymark/platform/error.h"
#include "ferrymark/platform/locale.h"

namespace ferrymark {
namespace {

// Turns a thrown Error into its text so that a refusal fits in one EXPECT_EQ. An action that
// succeeds gives "(no error)", which matches no expected message and so fails the test. Exceptions
// of other types pass through.
std::string DescriptionOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const Error& e) {
    return e.Description();
  }
  return "(no error)";
}

class VariantTest : public ::testing::Test {
 protected:
  Locale enUs{"en_US"};
};

TEST_F(VariantTest, ToTextWritesEachKindInItsAutomationForm) {
  EXPECT_EQ(Variant().ToText(enUs), "");
  EXPECT_EQ(Variant(true).ToText(enUs), "True");
  EXPECT_EQ(Variant(false).ToText(enUs), "False");
  EXPECT_EQ(Variant(std::int16_t{-1}).ToText(enUs), "-1");
  EXPECT_EQ(Variant(40000).ToText(enUs), "40000");
  EXPECT_EQ(Variant(3.5).ToText(enUs), "3.5");
  EXPECT_EQ(Variant(12.0).ToText(enUs), "12");
  EXPECT_EQ(Variant("x|y").ToText(enUs), "x|y");
  // A date at midnight is written without a time; the next case, at 10:15, gets one with seconds.
  EXPECT_EQ(Variant(DateTime::At(2008, 3, 5)).ToText(enUs), "3/5/2008");
  EXPECT_EQ(Variant(DateTime::At(2008, 3, 1, 10, 15)).ToText(enUs), "3/1/2008 10:15:00 AM");
  EXPECT_EQ(DescriptionOf([&] { Variant(std::make_shared<Object>()).ToText(enUs); }),
            "Type mismatch");
}

TEST_F(VariantTest, ToInt16RoundsHalfToEvenAndOverflowsOutsideSixteenBits) {
  EXPECT_EQ(Variant(2.5).ToInt16(), 2);
  EXPECT_EQ(Variant(3.5).ToInt16(), 4);
  // True counts as -1, not 1, which agrees with ToBool taking -1 as true.
  EXPECT_EQ(Variant(true).ToInt16(), -1);
  EXPECT_EQ(Variant(" 12 ").ToInt16(), 12);
  EXPECT_EQ(Variant().ToInt16(), 0);
  // A number that doesn't fit is an overflow, while text that isn't wholly a number is a type
  // mismatch.
  EXPECT_EQ(DescriptionOf([] { Variant(40000).ToInt16(); }), "Overflow");
  EXPECT_EQ(DescriptionOf([] { Variant("12abc").ToInt16(); }), "Type mismatch");
  EXPECT_EQ(DescriptionOf([] { Variant("").ToInt16(); }), "Type mismatch");
}

TEST_F(VariantTest, ToDateParsesTextsWithTheLocaleAndRefusesTheRest) {
  EXPECT_EQ(Variant("3/5/2008").ToDate(enUs), DateTime::At(2008, 3, 5));
  EXPECT_EQ(Variant(DateTime::At(4501, 1, 1)).ToDate(enUs), DateTime::At(4501, 1, 1));
  // Automation day numbers count from 1899-12-30.
  EXPECT_EQ(Variant(39512.5).ToDate(enUs), DateTime::At(2008, 3, 5, 12));
  EXPECT_EQ(Variant(DateTime::At(2008, 3, 5, 12)).ToDouble(), 39512.5);
  // Before that day the whole days count back but the time still forward, and the day numbers
  // end with the years 100 and 9999.
  EXPECT_EQ(Variant(-1.5).ToDate(enUs), DateTime::At(1899, 12, 29, 12));
  EXPECT_EQ(Variant(DateTime::At(1899, 12, 29, 12)).ToDouble(), -1.5);
  // Ten million lies beyond 2958465, the day number of 9999-12-31.
  EXPECT_EQ(DescriptionOf([&] { Variant(1e7).ToDate(enUs); }), "Overflow");
  EXPECT_EQ(DescriptionOf([&] { Variant("tomorrow").ToDate(enUs); }), "Type mismatch");
  // The text has the shape of a date, but February has no 31st day, so it is refused rather than
  // carried over into March.
  EXPECT_EQ(DescriptionOf([&] { Variant("2/31/2008").ToDate(enUs); }), "Type mismatch");
}

TEST_F(VariantTest, ToBoolTakesNumbersAndWords) {
  EXPECT_TRUE(Variant(-1).ToBool());
  EXPECT_TRUE(Variant(2.0).ToBool());
  EXPECT_FALSE(Variant(0).ToBool());
  EXPECT_TRUE(Variant("true").ToBool());
  EXPECT_FALSE(Variant("False").ToBool());
  EXPECT_TRUE(Variant("1").ToBool());
  EXPECT_FALSE(Variant().ToBool());
  EXPECT_EQ(DescriptionOf([] { Variant("yes please").ToBool(); }), "Type mismatch");
}

TEST_F(VariantTest, ObjectsAreRequiredWhereAnObjectIsAsked) {
  auto object = std::make_shared<Object>();
  EXPECT_EQ(Variant(object).ToObject(), object);
  EXPECT_EQ(DescriptionOf([] { Variant().ToObject(); }), "Object required");
  EXPECT_EQ(DescriptionOf([] { Variant(3).ToObject(); }), "Object required");
}

}  // namespace
}  // namespace ferrymark
