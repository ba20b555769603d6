#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "checks.h"
#include "ferrymark/platform/error.h"
#include "ferrymark/platform/locale.h"
#include "require.h"
#include "stores/ical/content_lines.h"
#include "stores/ical/ical.h"
#include "stores/ical/mapping.h"

namespace ferrymark::fuzz {
namespace {

namespace ical = stores::ical;
using stores::memory::ItemData;
using stores::memory::ItemKind;

constexpr DateTime kFileTime = DateTime::FromSeconds(1204712100);  // 2008-03-05 10:15

const Locale& TheLocale() {
  // New York's clock changes show in every move between local time and UTC.
  static const Locale* locale = [] {
    ::setenv("TZ", "America/New_York", 1);
    ::tzset();
    return new Locale("en_US");
  }();
  return *locale;
}

std::string Differences(const ItemData& a, const ItemData& b) {
  std::string out;
  const auto note = [&](bool same, const char* field) {
    if (!same) out += std::string(out.empty() ? "" : ", ") + field;
  };
  note(a.kind == b.kind, "kind");
  note(a.subject == b.subject, "subject");
  note(a.body == b.body, "body");
  note(a.importance == b.importance, "importance");
  note(a.sensitivity == b.sensitivity, "sensitivity");
  note(a.recurrenceType == b.recurrenceType, "recurrence");
  bool sameProperties = a.userProperties.size() == b.userProperties.size();
  for (std::size_t i = 0; sameProperties && i < a.userProperties.size(); ++i) {
    const auto& x = a.userProperties[i];
    const auto& y = b.userProperties[i];
    sameProperties = x.name == y.name && x.type == y.type && x.value == y.value;
  }
  note(sameProperties, "user properties");
  note(a.creationTime == b.creationTime, "creation time");
  note(a.lastModificationTime == b.lastModificationTime, "modification time");
  note(a.percentComplete == b.percentComplete, "percent complete");
  note(a.startDate == b.startDate, "start date");
  note(a.dueDate == b.dueDate, "due date");
  note(a.dateCompleted == b.dateCompleted, "date completed");
  note(a.status == b.status, "status");
  note(a.start == b.start, "start");
  note(a.allDayEvent == b.allDayEvent, "all day");
  return out;
}

// Properties the store writes itself; libical must never be unable to read them back.
constexpr std::string_view kWrittenProperties[] = {
    "SUMMARY",  "DESCRIPTION",      "PRIORITY", "CLASS",      "RRULE",  "CREATED",
    "DTSTAMP",  "LAST-MODIFIED",    "DTSTART",  "DUE",        "STATUS", "COMPLETED",
    "DURATION", "PERCENT-COMPLETE", "UID",      "X-FERRYMARK"};

// A refusal to write the calendar may only be over what another program wrote: the item alone,
// less the components inside it, must not be refused over a property the store writes.
void RequireRefusalOverForeignContent(icalcomponent* calendar, ItemKind kind,
                                      const std::string& how) {
  ical::ComponentPtr alone(icalcomponent_new(ICAL_VCALENDAR_COMPONENT));
  ical::ComponentPtr item = ical::Copy(ical::ItemComponent(calendar, kind));
  std::vector<icalcomponent*> inside;
  for (icalcomponent* c = icalcomponent_get_first_component(item.get(), ICAL_ANY_COMPONENT);
       c != nullptr; c = icalcomponent_get_next_component(item.get(), ICAL_ANY_COMPONENT)) {
    inside.push_back(c);
  }
  for (icalcomponent* c : inside) {
    icalcomponent_remove_component(item.get(), c);
    icalcomponent_free(c);
  }
  icalcomponent_add_component(alone.get(), item.release());
  try {
    ical::ReadableText(alone.get());
  } catch (const Error& error) {
    for (const auto name : kWrittenProperties) {
      Require(
          error.Description().find("property " + std::string(name)) == std::string::npos,
          how + ": the store refuses to write a property it writes itself: " + error.Description());
    }
  }
}

// What the store writes for the calendar reads again as the same item.
void RequireReadsBack(const std::string& text, ItemKind kind, const ItemData& expected,
                      const std::string& how) {
  const auto again = ical::ParseText(text);
  icalcomponent* item = ical::ItemComponent(again.get(), kind);
  Require(item != nullptr, how + ": the item is found again");
  try {
    const auto read = ical::ReadItem(again.get(), item, kind, kFileTime);
    const std::string differences = Differences(read.data, expected);
    Require(differences.empty(), how + ": the item reads back with another " + differences);
  } catch (const Error& error) {
    throw Violation(how + ": what the store wrote does not read: " + error.Description());
  }
}

void CheckKind(std::string_view input, icalcomponent* calendar, ItemKind kind) {
  icalcomponent* item = ical::ItemComponent(calendar, kind);
  if (item == nullptr) return;
  ical::ItemRead read;
  try {
    read = ical::ReadItem(calendar, item, kind, kFileTime);
  } catch (const Error&) {
    return;  // the store refuses the file, naming why
  }
  ical::ReadOrder(item);

  // Saved unchanged, as the store saves another program's item that a pass wrote: the item's
  // changed lines written among the file's others.
  ical::ComponentPtr kept = ical::ParseText(input);
  icalcomponent* keptItem = ical::ItemComponent(kept.get(), kind);
  const ical::PropertyLines before = ical::ItemPropertyLines(keptItem);
  ical::WriteItem(keptItem, read.data, &read, TheLocale());
  std::optional<std::string> keptText;
  try {
    keptText = ical::KeptText(input, kind, before, keptItem);
  } catch (const Error&) {
    RequireRefusalOverForeignContent(kept.get(), kind, "saved in its own file");
  }
  if (keptText) RequireReadsBack(*keptText, kind, read.data, "saved in its own file");

  // Saved into a new file, as a copy of it would be: all of it the store's own writing.
  ical::ComponentPtr fresh(icalcomponent_new(ICAL_VCALENDAR_COMPONENT));
  icalcomponent_add_property(fresh.get(), icalproperty_new_version("2.0"));
  icalcomponent* freshItem =
      icalcomponent_new(kind == ItemKind::Task ? ICAL_VTODO_COMPONENT : ICAL_VEVENT_COMPONENT);
  icalcomponent_add_component(fresh.get(), freshItem);
  ical::WriteItem(freshItem, read.data, nullptr, TheLocale());
  std::string freshText;
  try {
    freshText = ical::ReadableText(fresh.get());
  } catch (const Error& error) {
    throw Violation("saved in a new file: the store refuses its own writing: " +
                    error.Description());
  }
  RequireReadsBack(freshText, kind, read.data, "saved in a new file");
}

}  // namespace

void CheckItemFile(std::string_view input) {
  TheLocale();
  ical::ComponentPtr calendar;
  try {
    calendar = ical::ParseText(input);
  } catch (const Error&) {
    return;
  }
  CheckKind(input, calendar.get(), ItemKind::Task);
  CheckKind(input, calendar.get(), ItemKind::Appointment);
}

}  // namespace ferrymark::fuzz
