/*
 * Reads and writes the user properties that link an Outlook item to the host, and converts between
 * the host's texts, Outlook's codes and the record's types. The code readers take a field's text
 * through HostNumber first, so fractions are rounded down before a code is chosen. Numbers outside
 * the known codes fall back to a fixed one instead of raising an error.
 */
#include "ferrymark/outlook/linked_properties.h"

#include "ferrymark/platform/error.h"
#include "ferrymark/platform/numbers.h"

namespace ferrymark::outlook {

// The type counts only when the property is added; an existing one keeps its own. The item is not
// saved here, and the property is returned so that callers can read back what it stored.
std::shared_ptr<UserProperty> SetUserProperty(OutlookItem& item, std::string_view name, int type,
                                              const Variant& value) {
  const auto properties = item.UserProperties();
  auto property = properties->Find(name);
  if (!property) property = properties->Add(name, type);
  property->SetValue(value);
  return property;
}

// Unlike SetUserProperty, this adds nothing: a missing property is an error.
Variant ReadUserProperty(OutlookItem& item, std::string_view name) {
  const auto property = item.UserProperties()->Item(name);
  if (!property) throw Error(ErrorKind::ObjectRequired);
  return property->Value();
}

std::int16_t RecordInteger(const Variant& value) {
  return value.ToInt16();
}

std::string RecordText(const Variant& value, const Locale& locale) {
  return value.ToText(locale);
}

bool RecordFlag(const Variant& value) {
  return value.ToBool();
}

double HostNumber(std::string_view text) {
  return RoundDown(LeadingNumber(text));
}

// Text the locale does not take for a date is replaced; a date is passed on as text, not yet
// converted.
Variant HostDateOrNone(std::string_view text, const Locale& locale) {
  return Variant(locale.IsDateText(text) ? text : kNoneDateText);
}

// Fills the piece itself, so later reads of the same field see the identity too.
const std::string& ApplyNoneIdentity(exchange::TaskPieces& pieces, std::int64_t It, int k) {
  std::string& text = exchange::FieldOf(pieces, It, k);
  if (text.empty()) text = std::to_string(kNoneIdentity);
  return text;
}

// An empty field counts as 1, but "0" stays 0. Larger numbers are capped and negative ones raised:
// "5" gives 2, "-3" gives 0.
std::int16_t ImportanceCode(std::string_view text) {
  if (text.empty()) return 1;
  const double number = HostNumber(text);
  if (number > 1) return 2;
  return number == 1 ? 1 : 0;
}

std::int16_t StatusCode(std::string_view text) {
  const double number = HostNumber(text);
  if (number == 0 || number == 2 || number == 3 || number == 4) {
    return static_cast<std::int16_t>(number);
  }
  // Covers 1 itself and every number without a code, such as 7.
  return 1;
}

std::int16_t SensitivityCode(std::string_view text) {
  return HostNumber(text) > 0 ? 1 : 0;
}

std::optional<int> RecurrenceTypeForHostCode(std::int64_t hostCode) {
  switch (hostCode) {
    case 1:
      return olRecursDaily;
    case 2:
      return olRecursWeekly;
    case 3:
      return olRecursMonthly;
    case 4:
      return olRecursYearly;
    default:
      return std::nullopt;
  }
}

// The reverse of RecurrenceTypeForHostCode. Outlook's other kinds, such as the nth weekday of a
// month, have no host code.
std::int16_t HostCodeForRecurrenceType(int recurrenceType) {
  switch (recurrenceType) {
    case olRecursDaily:
      return 1;
    case olRecursWeekly:
      return 2;
    case olRecursMonthly:
      return 3;
    case olRecursYearly:
      return 4;
    default:
      return kNoneIdentity;
  }
}

// Only the property is rounded, so the key must already be whole: 5.5 in the property matches the
// key 5, but a key of 5.5 matches nothing.
bool MatchesKey(const UserProperty& cvTaskId, double key) {
  return RoundDown(cvTaskId.Value().ToDouble()) == key;
}

}  // namespace ferrymark::outlook
