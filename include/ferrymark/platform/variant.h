#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "ferrymark/platform/date_time.h"
#include "ferrymark/platform/object.h"

namespace ferrymark {

class Locale;

// An automation value: empty, boolean, 16- and 32-bit integer, double, text, date-time or object,
// with the coercions the routines rely on. Every failed coercion throws ferrymark::Error with the
// familiar description ("Type mismatch", "Overflow", "Object required").
class Variant {
 public:
  enum class Kind { Empty, Boolean, Integer, Long, Double, Text, Date, Object };

  Variant() = default;
  Variant(bool value) : value_(value) {}
  Variant(std::int16_t value) : value_(value) {}
  Variant(std::int32_t value) : value_(value) {}
  Variant(double value) : value_(value) {}
  Variant(std::string value) : value_(std::move(value)) {}
  Variant(const char* value) : value_(std::string(value)) {}
  Variant(std::string_view value) : value_(std::string(value)) {}
  Variant(DateTime value) : value_(value) {}
  Variant(std::shared_ptr<Object> value) : value_(std::move(value)) {}

  Kind GetKind() const { return static_cast<Kind>(value_.index()); }
  bool IsEmpty() const { return GetKind() == Kind::Empty; }

  // Text: numbers in decimal with the point, booleans "True"/"False", dates through the locale,
  // empty as "". An object has no text ("Type mismatch").
  std::string ToText(const Locale& locale) const;
  // Numbers: booleans are -1 and 0, texts must be numbers as a whole, empty is 0.
  double ToDouble() const;
  // Rounded half to even; "Overflow" outside the range.
  std::int16_t ToInt16() const;
  std::int32_t ToInt32() const;
  // Dates: texts parsed with the locale, numbers as automation day counts from 1899-12-30.
  DateTime ToDate(const Locale& locale) const;
  // Booleans: numbers are true when not 0, texts "True"/"False" or numbers.
  bool ToBool() const;
  std::shared_ptr<Object> ToObject() const;

  // The held text, or nullptr when the value is no text.
  const std::string* AsText() const { return std::get_if<std::string>(&value_); }
  // The held date-time, or nullptr when the value is no date.
  const DateTime* AsDate() const { return std::get_if<DateTime>(&value_); }

  bool operator==(const Variant& other) const { return value_ == other.value_; }

 private:
  std::variant<std::monostate, bool, std::int16_t, std::int32_t, double, std::string, DateTime,
               std::shared_ptr<Object>>
      value_;
};

}  // namespace ferrymark
