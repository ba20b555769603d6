/*
 * Builds a table of calendar texts that each hold something another program might write, paired
 * with the exact bytes of that piece. Resource places the piece inside the item, beside it or
 * around the calendar, and Table repeats the whole set for tasks and appointments.
 * ForeignLinesTable hands out the finished table.
 */
#include "foreign_lines.h"

#include "text_lines.h"

namespace ferrymark::stores::testing {
namespace {

using ferrymark::testing::Lines;
using memory::ItemKind;
using namespace std::string_literals;

const char* ComponentOf(ItemKind kind) {
  return kind == ItemKind::Task ? "VTODO" : "VEVENT";
}

// A resource of another program with the item linked to task 7; `inItem` stands among the
// item's properties, `beside` after the item in the calendar, `before` and `after` around the
// calendar.
std::string Resource(ItemKind kind, const std::string& inItem, const std::string& beside = {},
                     const std::string& before = {}, const std::string& after = {}) {
  // The four pieces are inserted unchanged, so each must bring its own line ends. inItem comes
  // last before the item's END, after the link to task 7.
  const std::string component = ComponentOf(kind);
  return before +
         Lines({"BEGIN:VCALENDAR", "VERSION:2.0", "PRODID:-//Phone Vendor//Calendar 9//EN",
                "BEGIN:" + component, "UID:0E7F8A2C-33B1-4F6E-9D0A-5B2C1D3E4F50",
                "DTSTAMP:20080301T120000Z", "DTSTART:20080305T100000", "SUMMARY:Plan trip",
                "X-FERRYMARK-PROPERTY;X-NAME=CVTaskID;X-TYPE=20:7"}) +
         inItem + Lines({"END:" + component}) + beside + Lines({"END:VCALENDAR"}) + after;
}

std::vector<ForeignLines> Table() {
  std::vector<ForeignLines> table;
  for (const ItemKind kind : {ItemKind::Task, ItemKind::Appointment}) {
    // For pieces inside the item, the same string goes into the resource and is expected back.
    const auto add = [&](const char* name, const std::string& kept) {
      table.push_back({name, kind, Resource(kind, kept), kept});
    };
    add("an escaped comma in a list", Lines({"CATEGORIES:Smith\\, John"}));
    add("a parameter of several values",
        Lines({"ATTENDEE;DELEGATED-TO=\"mailto:a@x\",\"mailto:b@x\":mailto:c@x"}));
    add("an unknown parameter", Lines({"LOCATION;DERIVED=TRUE:Room 1"}));
    // This is 2 to the power of 32, one more than an unsigned 32-bit integer can hold.
    add("a number beyond 32 bits", Lines({"SEQUENCE:4294967296"}));
    add("coordinates to the last digit", Lines({"GEO:37.38601312345678;-122.08293245678901"}));
    add("a component of another program in the item",
        Lines({"BEGIN:X-APP-CHECKLIST", "X-ENTRY;X-DONE=TRUE:Book the train",
               "END:X-APP-CHECKLIST"}));
    add("a location component",
        Lines({"BEGIN:VLOCATION", "UID:123-loc", "NAME:Office", "END:VLOCATION"}));
    // The s suffix makes a std::string of the literal's full length. A plain literal would end at
    // the NUL and lose the rest, X-NEXT included.
    add("text after a NUL", "X-NOTE:a\0b\r\nX-NEXT:1\r\n"s);
    // The first part is 12 + 70 = 82 characters, longer than the 75 octets iCalendar recommends,
    // so folding the line afresh would break it elsewhere.
    add("a line folded where its writer folded it",
        "X-LONG-NOTE:" + std::string(70, 'a') + "\r\n " + std::string(70, 'b') + "\r\n");
    add("a property after a component in the item",
        Lines({"BEGIN:VALARM", "ACTION:DISPLAY", "TRIGGER:-PT15M", "DESCRIPTION:Reminder",
               "END:VALARM", "X-AFTER-ALARM:kept"}));
    const std::string beside = Lines({"BEGIN:X-TOP", "X-WHAT:beside the item", "END:X-TOP"});
    table.push_back({"a component beside the item", kind, Resource(kind, "", beside), beside});
    const std::string before = "Written before the calendar\r\n";
    table.push_back({"a line before the calendar", kind, Resource(kind, "", "", before), before});
    // Includes the END line that Resource writes itself, so the match also requires the trailer to
    // follow the calendar directly.
    const std::string after = "END:VCALENDAR\r\nTrailer after the calendar\r\n";
    table.push_back({"a line after the calendar", kind, Resource(kind, "", "", "",
                                                                 "Trailer after the calendar\r\n"),
                     after});
  }
  return table;
}

}  // namespace

const std::vector<ForeignLines>& ForeignLinesTable() {
  // Built at the first call and then shared, so references to its rows stay valid between calls.
  static const std::vector<ForeignLines> table = Table();
  return table;
}

}  // namespace ferrymark::stores::testing
