#pragma once

#include <libical/ical.h>

#include <bitset>
#include <cstdint>
#include <optional>
#include <string>

#include "ferrymark/platform/date_time.h"
#include "ferrymark/platform/locale.h"
#include "stores/memory/item_data.h"

// How an item's values stand in its VTODO or VEVENT. Standard properties carry what iCalendar
// can say; an X-FERRYMARK-<NAME> companion carries the exact value where the standard property
// <NAME> cannot, and counts only while <NAME> still reads as it was written with it, so an edit
// by another program wins over a companion it did not know about.
namespace ferrymark::stores::ical {

// The groups of properties written together. A part is rewritten only when its value changed,
// so another program's finer form of a value we did not change (an RRULE with INTERVAL, a
// PRIORITY of 3, a TZID) stays as it is.
enum class Part {
  Subject,
  Body,
  Importance,
  Sensitivity,
  Recurrence,
  UserProperties,
  Created,
  Modified,
  PercentComplete,
  TaskDates,
  DateCompleted,
  Status,
  Start,
  Count
};
using Parts = std::bitset<static_cast<std::size_t>(Part::Count)>;

struct ItemRead {
  memory::ItemData data;
  // Parts whose companion no longer agreed and was passed over: the next save rewrites them.
  Parts stale;
};

// The item in a file's calendar: its first VTODO (tasks) or VEVENT (appointments) that is no
// override of one occurrence; nullptr when it has none.
icalcomponent* ItemComponent(icalcomponent* calendar, memory::ItemKind kind);

// Throws ferrymark::Error with the reason when a value cannot be read. `fileTime` stands in for
// a modification time that the item does not state.
ItemRead ReadItem(icalcomponent* calendar, icalcomponent* item, memory::ItemKind kind,
                  DateTime fileTime);

// Writes the parts of `now` that differ from `before` or are stale there; all of them when there
// is no `before`.
void WriteItem(icalcomponent* item, const memory::ItemData& now, const ItemRead* before,
               const Locale& locale);

// The item's place in its folder (X-FERRYMARK-ORDER), when it has one.
std::optional<std::uint64_t> ReadOrder(icalcomponent* item);
void WriteOrder(icalcomponent* item, std::uint64_t order);

}  // namespace ferrymark::stores::ical
