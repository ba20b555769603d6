/*
 * Packs a string's bytes into padded base 64 and back through a 32-bit shift register whose count
 * tells how many low bits are still to be written. Older bits fall off the top harmlessly.
 */
#include "stores/ical/base64.h"

#include <cstdint>

namespace ferrymark::stores::ical {
namespace {

constexpr std::string_view kBase64Digits =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

std::string ToBase64(std::string_view bytes) {
  std::string text;
  std::uint32_t bits = 0;
  int count = 0;
  for (unsigned char byte : bytes) {
    bits = (bits << 8) | byte;
    count += 8;
    while (count >= 6) {
      count -= 6;
      text += kBase64Digits[(bits >> count) & 0x3F];
    }
  }
  // One or two bytes over leave 2 or 4 bits, filled up with zeros on the right: "M" (0x4D) gives
  // T, then 01 becomes 010000, Q, and the text is "TQ==".
  if (count > 0) text += kBase64Digits[(bits << (6 - count)) & 0x3F];
  while (text.size() % 4 != 0) text += '=';
  return text;
}

std::optional<std::string> FromBase64(std::string_view text) {
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  std::string bytes;
  std::uint32_t bits = 0;
  int count = 0;
  for (char digit : text) {
    const auto value = kBase64Digits.find(digit);
    if (value == std::string_view::npos) return std::nullopt;
    bits = (bits << 6) | static_cast<std::uint32_t>(value);
    count += 6;
    if (count >= 8) {
      count -= 8;
      bytes += static_cast<char>((bits >> count) & 0xFF);
    }
  }
  return bytes;
}

}  // namespace ferrymark::stores::ical
