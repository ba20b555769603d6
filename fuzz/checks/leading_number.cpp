/*
 * Checks how numbers are read from the start of arbitrary text. CheckLeadingNumber takes one
 * reading of the input as its reference, then reads altered forms of the text and compares the
 * results. It also holds that reading against two stricter ones, the whole-text parser and the
 * local PlainInteger, which bind only when they yield a value. The number finally goes through the
 * checked 16-bit and 32-bit conversions.
 */
#include <cmath>
#include <limits>
#include <string>

#include "checks.h"
#include "ferrymark/platform/error.h"
#include "ferrymark/platform/numbers.h"
#include "require.h"

namespace ferrymark::fuzz {
namespace {

bool Same(double a, double b) {
  // NaN is unequal even to itself, so two NaN results need their own test to count as the same.
  return a == b || (std::isnan(a) && std::isnan(b));
}

bool IsIgnoredBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n';
}

// A whole number of up to 15 digits with an optional sign, blanks aside: its exact value.
std::optional<double> PlainInteger(std::string_view text) {
  std::string digits;
  for (char c : text) {
    if (!IsIgnoredBlank(c)) digits += c;
  }
  const std::size_t start = !digits.empty() && (digits[0] == '-' || digits[0] == '+') ? 1 : 0;
  // Fifteen digits stay below 2^53, so every step of the sum below is exact in a double. A lone
  // sign or blank text has no digits and gives no value.
  if (digits.size() == start || digits.size() - start > 15) return std::nullopt;
  double value = 0;
  for (std::size_t i = start; i < digits.size(); ++i) {
    if (digits[i] < '0' || digits[i] > '9') return std::nullopt;
    value = value * 10 + (digits[i] - '0');
  }
  return digits[0] == '-' ? -value : value;
}

template <typename Convert>
void RequireOverflowOnlyOutside(Convert convert, double value, double low, double high,
                                const char* name) {
  // The range test applies to the rounded value: under half-to-even, 32767.5 becomes 32768 and
  // must overflow, while -32768.5 becomes -32768 and still fits.
  const double rounded = std::nearbyint(value);
  const bool inside = rounded >= low && rounded <= high;
  try {
    const double converted = static_cast<double>(convert(value));
    Require(inside && converted == rounded,
            std::string(name) + " gives the value rounded half to even when it fits");
  } catch (const Error& error) {
    Require(!inside && error.Description() == descriptions::kOverflow,
            std::string(name) + " fails with Overflow only outside its range");
  }
}

}  // namespace

void CheckLeadingNumber(std::string_view input) {
  const double value = LeadingNumber(input);
  Require(!std::isnan(value), "a leading number is a number");
  Require(Same(LeadingNumber(std::string(input) + "|"), value),
          "a separator after the text cannot continue its number");
  std::string spread;
  for (char c : input) {
    spread += " \t";
    spread += c;
  }
  Require(Same(LeadingNumber(spread + "\n"), value),
          "blanks, tabs and line feeds are ignored wherever they stand");
  if (const auto whole = ParseNumberText(input)) {
    Require(Same(*whole, value), "a text that is a number as a whole leads with that number");
  }
  if (const auto integer = PlainInteger(input)) {
    Require(value == *integer, "a whole number of up to 15 digits reads exactly");
  }
  for (const double candidate : {value, RoundDown(value)}) {
    RequireOverflowOnlyOutside(ToInt16Checked, candidate, -32768, 32767, "ToInt16Checked");
    RequireOverflowOnlyOutside(ToInt32Checked, candidate, -2147483648.0, 2147483647.0,
                               "ToInt32Checked");
  }
}

}  // namespace ferrymark::fuzz
