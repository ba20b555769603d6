#pragma once

#include <stdexcept>
#include <string>

namespace ferrymark {

// Every failure inside Ferrymark. The description is what prompts and events quote.
class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& description) : std::runtime_error(description) {}
  std::string Description() const { return what(); }
};

// The familiar automation descriptions for the failures the routines can hit.
namespace descriptions {
inline constexpr const char* kOverflow = "Overflow";
inline constexpr const char* kTypeMismatch = "Type mismatch";
inline constexpr const char* kSubscriptOutOfRange = "Subscript out of range";
inline constexpr const char* kDivisionByZero = "Division by zero";
inline constexpr const char* kObjectRequired = "Object required";
inline constexpr const char* kInvalidPropertyValue = "Invalid property value";
}  // namespace descriptions

}  // namespace ferrymark
