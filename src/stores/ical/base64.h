#pragma once

#include <optional>
#include <string>
#include <string_view>

// Base 64 (RFC 4648, padded) for the exact copies of values that libical would change.
namespace ferrymark::stores::ical {

std::string ToBase64(std::string_view bytes);
// nullopt when the text holds a character that is no base 64 digit.
std::optional<std::string> FromBase64(std::string_view text);

}  // namespace ferrymark::stores::ical
