#include "ferrymark/platform/variant.h"

#include <strings.h>

#include <cstdio>

#include "ferrymark/platform/error.h"
#include "ferrymark/platform/locale.h"
#include "ferrymark/platform/numbers.h"
#include "ferrymark/platform/ole_date.h"

namespace ferrymark {
namespace {

// Fifteen significant digits hide binary noise: 0.1 + 0.2 shows as 0.3.
std::string NumberText(double value) {
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%.15G", value);
  return buffer;
}

bool EqualsIgnoringCase(const std::string& text, const char* word) {
  return strcasecmp(text.c_str(), word) == 0;
}

}  // namespace

std::string Variant::ToText(const Locale& locale) const {
  switch (GetKind()) {
    case Kind::Empty:
      return {};
    case Kind::Boolean:
      return std::get<bool>(value_) ? "True" : "False";
    case Kind::Integer:
      return std::to_string(std::get<std::int16_t>(value_));
    case Kind::Long:
      return std::to_string(std::get<std::int32_t>(value_));
    case Kind::Double:
      return NumberText(std::get<double>(value_));
    case Kind::Text:
      return std::get<std::string>(value_);
    case Kind::Date:
      return locale.Render(std::get<DateTime>(value_));
    case Kind::Object:
      break;
  }
  throw Error(ErrorKind::TypeMismatch);
}

double Variant::ToDouble() const {
  switch (GetKind()) {
    case Kind::Empty:
      return 0.0;
    case Kind::Boolean:
      // True is -1 as a number, so ToInt16 and ToInt32 give -1 for it as well.
      return std::get<bool>(value_) ? -1.0 : 0.0;
    case Kind::Integer:
      return std::get<std::int16_t>(value_);
    case Kind::Long:
      return std::get<std::int32_t>(value_);
    case Kind::Double:
      return std::get<double>(value_);
    case Kind::Text:
      // The whole text must be a number; "12abc" and the empty text fall through to the throw.
      if (auto number = ParseNumberText(std::get<std::string>(value_))) return *number;
      break;
    case Kind::Date:
      return ToOleDate(std::get<DateTime>(value_));
    case Kind::Object:
      break;
  }
  throw Error(ErrorKind::TypeMismatch);
}

std::int16_t Variant::ToInt16() const {
  return ToInt16Checked(ToDouble());
}

std::int32_t Variant::ToInt32() const {
  return ToInt32Checked(ToDouble());
}

DateTime Variant::ToDate(const Locale& locale) const {
  switch (GetKind()) {
    case Kind::Date:
      return std::get<DateTime>(value_);
    case Kind::Text:
      if (auto parsed = locale.Parse(std::get<std::string>(value_))) return *parsed;
      throw Error(ErrorKind::TypeMismatch);
    case Kind::Object:
      throw Error(ErrorKind::TypeMismatch);
    default:
      // Numbers count as automation dates, and Empty becomes 0, which is midnight on 30 December
      // 1899.
      return FromOleDate(ToDouble());
  }
}

bool Variant::ToBool() const {
  if (const auto* text = AsText()) {
    if (EqualsIgnoringCase(*text, "True")) return true;
    if (EqualsIgnoringCase(*text, "False")) return false;
  }
  if (GetKind() == Kind::Boolean) return std::get<bool>(value_);
  return ToDouble() != 0.0;
}

std::shared_ptr<Object> Variant::ToObject() const {
  if (GetKind() == Kind::Object) {
    // A variant of kind Object may hold a null pointer, which is refused like any other kind.
    if (auto object = std::get<std::shared_ptr<Object>>(value_)) return object;
  }
  throw Error(ErrorKind::ObjectRequired);
}

}  // namespace ferrymark
