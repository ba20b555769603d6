#pragma once

#include <cstdint>
#include <string_view>

#include "ferrymark/platform/date_time.h"
#include "ferrymark/platform/locale.h"
#include "ferrymark/platform/variant.h"

// How the store takes the values put into its members, with descriptions that name the member.
namespace ferrymark::stores::memory {

// A date, or a text parsed with the locale; the none date's own text is a date in every locale.
DateTime ToMemberDate(std::string_view member, const Variant& value, const Locale& locale);

std::int32_t CheckRange(std::string_view member, std::int32_t value, std::int32_t low,
                        std::int32_t high);

int CheckRecurrenceType(int type);

// The value a user property of the type holds for what was put; fails naming the property.
Variant ToUserPropertyValue(std::string_view name, int type, const Variant& value,
                            const Locale& locale);
// What a property of the type holds before anything is put.
Variant InitialUserPropertyValue(int type);
bool IsUserPropertyType(int type);

}  // namespace ferrymark::stores::memory
