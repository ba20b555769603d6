#pragma once

#include <libical/ical.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "stores/memory/item_data.h"

// Rewriting an item's file line by line: only the item's own properties that a save changed are
// written anew; every other line of the file (another program's properties, parameters and
// components, lines outside the calendar, even lines libical would read differently) stays as
// its writer left it, byte for byte but for its line ends, which are CR LF.
namespace ferrymark::stores::ical {

// An item's own properties (not those of components inside it) as libical writes each one, by
// property name, in the order the names first appear.
struct PropertyLines {
  std::vector<std::string> names;
  std::map<std::string, std::vector<std::string>> lines;
};

PropertyLines ItemPropertyLines(icalcomponent* item);

// The file's text with the item's properties of every name whose lines differ between `before`
// (the item as read from `text`) and `after` (as it is to be saved) replaced by the lines of
// `after`, in the place of the first line they replace; names new to the item go after its other
// properties. The item is the file's first VTODO (tasks) or VEVENT (appointments) in its
// VCALENDAR without RECURRENCE-ID, as the store reads it. Throws ferrymark::Error with the
// reason when the text holds no such item.
std::string RewriteItemLines(std::string_view text, memory::ItemKind kind,
                             const PropertyLines& before, const PropertyLines& after);

// The text without the overrides of single occurrences (the components of the item's kind with
// a RECURRENCE-ID) of the UID in the file's calendar; every other line stays as it was.
std::string WithoutOverrides(std::string_view text, memory::ItemKind kind, std::string_view uid);

// The text of a file, as read, with the item (changed in a calendar parsed from that text, whose
// item's lines were `before`) saved into it as RewriteItemLines does. Throws ferrymark::Error
// with the reason when the text written would not parse or not read as the item.
std::string KeptText(std::string_view text, memory::ItemKind kind, const PropertyLines& before,
                     icalcomponent* item);

}  // namespace ferrymark::stores::ical
