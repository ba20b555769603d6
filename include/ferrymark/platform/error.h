#pragma once

#include <stdexcept>
#include <string>

namespace ferrymark {

// The familiar automation errors the routines can hit, and every other failure.
enum class ErrorKind {
  Other,
  Overflow,
  SubscriptOutOfRange,
  DivisionByZero,
  TypeMismatch,
  InvalidPropertyValue,
  ObjectRequired,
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

// Each kind with its description and the error number automation hosts test for (Err.Number):
// the one place either is chosen.
struct ErrorKindEntry {
  ErrorKind kind;
  const char* description;
  int number;
};
inline constexpr ErrorKindEntry kErrorKinds[] = {
    {ErrorKind::Overflow, descriptions::kOverflow, 6},
    {ErrorKind::SubscriptOutOfRange, descriptions::kSubscriptOutOfRange, 9},
    {ErrorKind::DivisionByZero, descriptions::kDivisionByZero, 11},
    {ErrorKind::TypeMismatch, descriptions::kTypeMismatch, 13},
    {ErrorKind::InvalidPropertyValue, descriptions::kInvalidPropertyValue, 380},
    {ErrorKind::ObjectRequired, descriptions::kObjectRequired, 424},
};

// The kind's entry; nullptr for Other, which has neither a fixed description nor a number.
constexpr const ErrorKindEntry* EntryOf(ErrorKind kind) {
  for (const ErrorKindEntry& entry : kErrorKinds) {
    if (entry.kind == kind) return &entry;
  }
  return nullptr;
}

// Every failure inside Ferrymark. The description is what prompts and events quote; the kind is
// what hosts are told in numbers, whatever detail the description adds.
class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& description)
      : std::runtime_error(description), kind_(ErrorKind::Other) {}
  // A failure of a familiar kind: its own description, then the detail after a colon.
  explicit Error(ErrorKind kind, const std::string& detail = {})
      : std::runtime_error(Describe(kind, detail)), kind_(kind) {}
  std::string Description() const { return what(); }
  ErrorKind Kind() const { return kind_; }

 private:
  static std::string Describe(ErrorKind kind, const std::string& detail) {
    const ErrorKindEntry* entry = EntryOf(kind);
    const std::string description = entry ? entry->description : "Failure";
    return detail.empty() ? description : description + ": " + detail;
  }

  ErrorKind kind_;
};

}  // namespace ferrymark
