#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace ferrymark {

// The number written at the start of a text. Blanks, tabs and line feeds are ignored wherever
// they stand; then an optional sign, digits, a decimal point (always the point) with digits and
// an exponent are read up to the first character that cannot continue the number. "&H" and "&O"
// introduce hexadecimal and octal integers. No number gives 0.
double LeadingNumber(std::string_view text);

// A text that is a number as a whole (blanks around it aside), in the same syntax as
// LeadingNumber; nullopt otherwise.
std::optional<double> ParseNumberText(std::string_view text);

// Toward minus infinity: 3.7 gives 3, -0.5 gives -1.
double RoundDown(double value);

// To the nearest whole number, a half to the even one.
double RoundHalfEven(double value);

// Rounded half to even, then checked; "Overflow" outside the 16-bit or 32-bit range.
std::int16_t ToInt16Checked(double value);
std::int32_t ToInt32Checked(double value);

}  // namespace ferrymark
