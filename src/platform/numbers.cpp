/*
 * Reads numbers out of text and rounds doubles to 16 and 32 bit integers. Blanks are dropped
 * first, then one scanner takes the text as a radix integer or a decimal and reports the value,
 * the characters used and whether a digit was seen. LeadingNumber is content with the prefix that
 * was scanned, while ParseNumberText insists that the scan used up the whole text. The checked
 * conversions round before they test the range.
 */
#include "ferrymark/platform/numbers.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>

#include "ferrymark/platform/error.h"

namespace ferrymark {
namespace {

bool IsIgnoredBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n';
}

bool HasBlanks(std::string_view text) {
  for (const char c : text) {
    if (IsIgnoredBlank(c)) return true;
  }
  return false;
}

std::string WithoutBlanks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (!IsIgnoredBlank(c)) out.push_back(c);
  }
  return out;
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// Gives -1 both for a character that is no digit and for one too large for the base: '9' in base 8
// ends the number just as 'x' does.
int DigitValue(char c, int base) {
  int value = -1;
  if (c >= '0' && c <= '9') value = c - '0';
  if (c >= 'a' && c <= 'f') value = c - 'a' + 10;
  if (c >= 'A' && c <= 'F') value = c - 'A' + 10;
  return value < base ? value : -1;
}

// Without a digit, value and consumed both stay 0, so a caller must look at anyDigit to tell a
// real "0" from no number.
struct Scan {
  double value = 0.0;
  std::size_t consumed = 0;  // characters of the blank-free text that form the number
  bool anyDigit = false;
};

// "&H1F" and "&O17": integers in base 16 and 8.
Scan ScanRadixInteger(std::string_view s) {
  Scan scan;
  if (s.size() < 2 || s[0] != '&') return scan;
  const char marker = s[1];
  const int base = (marker == 'H' || marker == 'h') ? 16 : (marker == 'O' || marker == 'o') ? 8 : 0;
  if (base == 0) return scan;
  std::size_t i = 2;
  double value = 0.0;
  for (; i < s.size(); ++i) {
    const int digit = DigitValue(s[i], base);
    if (digit < 0) break;
    // Summing in a double means a long text loses precision instead of overflowing. "&H1F" gives 1
    // * 16 + 15 = 31.
    value = value * base + digit;
    scan.anyDigit = true;
  }
  if (!scan.anyDigit) return scan;
  scan.value = value;
  scan.consumed = i;
  return scan;
}

// Most numbers in a task string are short whole numbers: read those without strtod, which
// gives the very same double for them (up to 15 digits, every value is exact).
std::optional<double> PlainInteger(std::string_view s, std::size_t end) {
  // Reading s[0] relies on ScanDecimal having found a digit first, so s is not empty here.
  const bool negative = s[0] == '-';
  const std::size_t first = (negative || s[0] == '+') ? 1 : 0;
  if (end - first > 15 || (end < s.size() && (s[end] == 'E' || s[end] == 'e'))) {
    return std::nullopt;
  }
  std::int64_t value = 0;
  for (std::size_t i = first; i < end; ++i) {
    // A decimal point ends up here too and sends texts such as "1.5" on to strtod.
    if (!IsDigit(s[i])) return std::nullopt;
    value = value * 10 + (s[i] - '0');
  }
  const double magnitude = static_cast<double>(value);
  // The double is negated, not the integer, so "-0" keeps its sign as it would with strtod.
  return negative ? -magnitude : magnitude;
}

// Sign, digits, point with digits, exponent: the longest prefix that forms a number.
Scan ScanDecimal(std::string_view s) {
  Scan scan;
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  while (i < s.size() && IsDigit(s[i])) {
    ++i;
    scan.anyDigit = true;
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && IsDigit(s[i])) {
      ++i;
      scan.anyDigit = true;
    }
  }
  if (!scan.anyDigit) return scan;
  if (const auto whole = PlainInteger(s, i)) {
    scan.value = *whole;
    scan.consumed = i;
    return scan;
  }
  std::size_t end = i;
  if (i < s.size() && (s[i] == 'E' || s[i] == 'e')) {
    std::size_t j = i + 1;
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
    // An exponent counts only if a digit follows. In "2E+" the number is "2" and "E+" is left
    // over, so LeadingNumber gives 2 and ParseNumberText gives nothing.
    if (j < s.size() && IsDigit(s[j])) {
      while (j < s.size() && IsDigit(s[j])) ++j;
      end = j;
    }
  }
  // strtod needs a terminated string, which a string_view does not promise.
  const std::string number(s.substr(0, end));
  scan.value = std::strtod(number.c_str(), nullptr);
  scan.consumed = end;
  return scan;
}

Scan ScanNumber(std::string_view blankFree) {
  if (!blankFree.empty() && blankFree[0] == '&') return ScanRadixInteger(blankFree);
  return ScanDecimal(blankFree);
}

}  // namespace

double LeadingNumber(std::string_view text) {
  const Scan scan = HasBlanks(text) ? ScanNumber(WithoutBlanks(text)) : ScanNumber(text);
  return scan.anyDigit ? scan.value : 0.0;
}

std::optional<double> ParseNumberText(std::string_view text) {
  const bool blanks = HasBlanks(text);
  // The copy must live as long as blankFree, which may point into it.
  const std::string copy = blanks ? WithoutBlanks(text) : std::string();
  const std::string_view blankFree = blanks ? std::string_view(copy) : text;
  const Scan scan = ScanNumber(blankFree);
  if (!scan.anyDigit || scan.consumed != blankFree.size()) return std::nullopt;
  return scan.value;
}

double RoundDown(double value) {
  return std::floor(value);
}

double RoundHalfEven(double value) {
  // nearbyint follows the default rounding mode, which is to nearest with ties to even.
  return std::nearbyint(value);
}

std::int16_t ToInt16Checked(double value) {
  const double rounded = RoundHalfEven(value);
  // Written as a negated test so that NaN, for which both comparisons are false, also throws.
  // Rounding comes first: 32767.5 becomes 32768 and overflows, while -32768.5 becomes -32768 and
  // passes.
  if (!(rounded >= std::numeric_limits<std::int16_t>::min() &&
        rounded <= std::numeric_limits<std::int16_t>::max())) {
    throw Error(ErrorKind::Overflow);
  }
  return static_cast<std::int16_t>(rounded);
}

std::int32_t ToInt32Checked(double value) {
  const double rounded = RoundHalfEven(value);
  if (!(rounded >= std::numeric_limits<std::int32_t>::min() &&
        rounded <= std::numeric_limits<std::int32_t>::max())) {
    throw Error(ErrorKind::Overflow);
  }
  return static_cast<std::int32_t>(rounded);
}

}  // namespace ferrymark
