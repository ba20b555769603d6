/*
 * Supplies 1 January 4501, the date Outlook uses for "no date", and recognises it.
 */
#include "ferrymark/outlook/linked_properties.h"

namespace ferrymark::outlook {

DateTime NoneDate() {
  static const DateTime value = DateTime::At(4501, 1, 1);
  return value;
}

bool IsNoneDate(DateTime value) {
  return value == NoneDate();
}

}  // namespace ferrymark::outlook
