#pragma once

#include <libical/ical.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Small owners and helpers around libical's C interface, for the rest of the store.
namespace ferrymark::stores::ical {

struct ComponentFree {
  void operator()(icalcomponent* component) const { icalcomponent_free(component); }
};
using ComponentPtr = std::unique_ptr<icalcomponent, ComponentFree>;

// Parses a whole file into its VCALENDAR. Throws ferrymark::Error with the reason (no file name)
// when the file cannot be read or is not one well-formed calendar.
ComponentPtr ParseFile(const std::filesystem::path& path);
// The same for a file's contents.
ComponentPtr ParseText(std::string_view text);
std::string Serialize(icalcomponent* component);
// The calendar's text, once it has been read back: libical reads some values that it cannot write
// back readably (a date in DTSTAMP comes out as VALUE=DATE, which it refuses), and a file the
// store would refuse to open must never be written. Throws ferrymark::Error with the reason.
std::string ReadableText(icalcomponent* calendar);
// Whether libical writes every UTC offset of a VTIMEZONE as it read it. It reads "+9970" as
// 100:10 but writes no more than 23:59:59, so such a definition names another zone once saved.
bool OffsetsWriteBack(icalcomponent* timezone);
// A copy of a calendar that keeps everything in it. libical's clone drops the extension values
// of enumerated properties (CLASS:X-SECRET comes out as "CLASS:", which then reads as no class at
// all); the copy puts them back.
ComponentPtr Copy(icalcomponent* calendar);

// The properties of one kind (for ICAL_X_PROPERTY: of one X- name), in order.
std::vector<icalproperty*> Properties(icalcomponent* component, icalproperty_kind kind,
                                      std::string_view xName = {});
icalproperty* FirstProperty(icalcomponent* component, icalproperty_kind kind,
                            std::string_view xName = {});
void RemoveProperties(icalcomponent* component, icalproperty_kind kind,
                      std::string_view xName = {});

// X- properties are written without a VALUE parameter: libical splits a VALUE=TEXT one at its
// commas on reading, and keeps this form as it stands.
icalproperty* AddX(icalcomponent* component, std::string_view xName, const std::string& value);
std::optional<std::string> XValue(icalcomponent* component, std::string_view xName);
std::optional<std::string> XParameter(icalproperty* property, std::string_view name);
void SetXParameter(icalproperty* property, std::string_view name, const std::string& value);

// A property of the kind holding a value of the value kind built from its iCalendar text. Built
// from text because the typed setters turn years above 3000 into 00000000T000000.
icalproperty* NewProperty(icalproperty_kind kind, icalvalue_kind valueKind,
                          const std::string& text);

// The text a TEXT property of the kind gives back once written and read, or nullopt when it
// does not read back at all: libical drops carriage returns and blanks at either end.
std::optional<std::string> TextReadBack(icalproperty_kind kind, const std::string& text);
// The same for an X- parameter's value.
std::optional<std::string> ParameterReadBack(const std::string& value);

}  // namespace ferrymark::stores::ical
