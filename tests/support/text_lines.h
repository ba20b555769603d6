#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace ferrymark::testing {

// The lines of a file as iCalendar writes them: each ended by CR LF.
inline std::string Lines(std::initializer_list<std::string_view> lines) {
  std::string text;
  for (const auto line : lines) {
    text += line;
    text += "\r\n";
  }
  return text;
}

}  // namespace ferrymark::testing
