/*
 * Checks the base64 codec in both directions on short inputs, and that decoding gives nullopt for
 * text with characters outside the alphabet.
 */
#include <gtest/gtest.h>

#include "stores/ical/base64.h"

namespace ferrymark::stores::ical {
namespace {

TEST(Base64, EncodesAsRfc4648AndDecodesBack) {
  const struct {
    // A std::string, since the last case starts with a NUL byte and needs its explicit length of
    // 4.
    std::string bytes;
    const char* text;
  } cases[] = {
      {"", ""},        {"f", "Zg=="},          {"fo", "Zm8="},
      {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"}, {std::string("\0\xff\r\n", 4), "AP8NCg=="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ToBase64(c.bytes), c.text);
    EXPECT_EQ(FromBase64(c.text), c.bytes);
  }
}

TEST(Base64, TextThatIsNoBase64IsRefused) {
  for (const char* text : {"Zm9v!", "Zm 9v", "Zm9v\n"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(FromBase64(text), std::nullopt);
  }
}

}  // namespace
}  // namespace ferrymark::stores::ical
