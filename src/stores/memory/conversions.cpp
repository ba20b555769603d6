/*
 * Turns the values callers put into item members into the kind the store keeps, or throws an Error
 * that says which member refused what. Dates and user property values share one date conversion;
 * an Error it raises is caught and thrown again with the member's name, the value as shown and the
 * first description. The checks return the accepted number, so a setter can assign their result
 * directly. No state is kept here.
 */
#include "stores/memory/conversions.h"

#include <string>

#include "ferrymark/outlook/linked_properties.h"
#include "ferrymark/outlook/object_model.h"
#include "ferrymark/platform/error.h"

namespace ferrymark::stores::memory {
namespace {

// What a value looked like, for a description: texts quoted, other values as they render.
std::string Shown(const Variant& value, const Locale& locale) {
  if (const auto* text = value.AsText()) return "\"" + *text + "\"";
  if (value.IsEmpty()) return "an empty value";
  if (value.GetKind() == Variant::Kind::Object) return "an object";
  return value.ToText(locale);
}

// The none date's text is compared exactly, before the locale is asked, so it gives the none date
// whatever the locale's own date forms are.
DateTime ToDate(const Variant& value, const Locale& locale) {
  if (const auto* text = value.AsText(); text && *text == outlook::kNoneDateText) {
    return outlook::NoneDate();
  }
  return value.ToDate(locale);
}

const char* TypeName(int type) {
  switch (type) {
    case outlook::olInteger:
      return "a whole number";
    case outlook::olDateTime:
      return "a date";
    default:
      return "yes or no";
  }
}

}  // namespace

DateTime ToMemberDate(std::string_view member, const Variant& value, const Locale& locale) {
  // The throw for an empty value sits inside the try on purpose: the handler below gives it the
  // member's name like a failed conversion.
  try {
    // An empty value would otherwise count as day 0 of the automation calendar, 30 December 1899.
    if (value.IsEmpty()) throw Error(ErrorKind::TypeMismatch);
    return ToDate(value, locale);
  } catch (const Error& error) {
    throw Error(std::string(member) + ": " + Shown(value, locale) + " is not a date (" +
                error.Description() + ")");
  }
}

// Both bounds are allowed values. With 0 to 2 for Importance, 2 comes back unchanged and 3 throws
// "Importance: 3 is out of range (0 to 2)".
std::int32_t CheckRange(std::string_view member, std::int32_t value, std::int32_t low,
                        std::int32_t high) {
  if (value < low || value > high) {
    throw Error(std::string(member) + ": " + std::to_string(value) + " is out of range (" +
                std::to_string(low) + " to " + std::to_string(high) + ")");
  }
  return value;
}

int CheckRecurrenceType(int type) {
  using namespace outlook;
  switch (type) {
    case olRecursDaily:
    case olRecursWeekly:
    case olRecursMonthly:
    case olRecursMonthNth:
    case olRecursYearly:
    case olRecursYearNth:
      return type;
    default:
      throw Error("RecurrenceType: " + std::to_string(type) +
                  " is no recurrence type (0, 1, 2, 3, 5 or 6)");
  }
}

// The result's kind follows the type, not the value put. A type other than olInteger and
// olDateTime is taken as yes/no, so screen types with IsUserPropertyType before storing them.
Variant ToUserPropertyValue(std::string_view name, int type, const Variant& value,
                            const Locale& locale) {
  try {
    switch (type) {
      case outlook::olInteger:
        return Variant(value.ToInt32());
      case outlook::olDateTime:
        return Variant(ToDate(value, locale));
      default:
        return Variant(value.ToBool());
    }
  } catch (const Error& error) {
    throw Error("User property \"" + std::string(name) + "\" holds " + TypeName(type) +
                " and cannot take " + Shown(value, locale) + " (" + error.Description() + ")");
  }
}

// The kinds must match those ToUserPropertyValue returns, as a property keeps one kind from its
// creation on.
Variant InitialUserPropertyValue(int type) {
  switch (type) {
    case outlook::olInteger:
      return Variant(std::int32_t{0});
    case outlook::olDateTime:
      return Variant(outlook::NoneDate());
    default:
      return Variant(false);
  }
}

bool IsUserPropertyType(int type) {
  return type == outlook::olInteger || type == outlook::olDateTime || type == outlook::olYesNo;
}

}  // namespace ferrymark::stores::memory
