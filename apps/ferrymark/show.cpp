/*
 * Writes a store's task items and appointments to a stream, as an indented listing or as one JSON
 * object, task items first in both. Output goes out item by item, while small helpers turn each
 * field into text. Item text takes one of two routes: JsonString quotes and escapes it for JSON,
 * and Printable makes control bytes visible in the listing. Dates go through JsonDate or
 * TableDate, which catch the none date before any formatting. The listing's two item kinds share
 * PrintCommon for the fields they have in common.
 */
#include "show.h"

#include <cstdio>
#include <string>
#include <vector>

#include "ferrymark/outlook/linked_properties.h"
#include "terminal.h"

namespace ferrymark::cli {
namespace {

using outlook::OutlookItem;

// Uses the calendar fields as ToCivil gives them and adds no zone suffix: 5 March 2024, 09:07
// becomes 2024-03-05T09:07:00.
std::string Iso(DateTime value) {
  const CivilTime c = value.ToCivil();
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", c.year, c.month, c.day, c.hour,
                c.minute, c.second);
  return text;
}

// The text as a JSON string, which is UTF-8 always: a byte that is no UTF-8 becomes U+FFFD, and
// control characters (C0, DEL, C1) are escaped so the output is safe on a terminal too.
std::string JsonString(std::string_view text) {
  std::string out = "\"";
  // The loop header has no increment: each pass moves i on by one bad byte or by one whole
  // character.
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const std::size_t length = Utf8Length(text.substr(i));
    if (length == 0) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    const std::string_view character = text.substr(i, length);
    i += length;
    // Only the first byte is tested. That is enough, since the first byte of a multi-byte
    // character is never in the ASCII range and so matches none of these cases.
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7F || IsC1Control(character)) {
          const unsigned code = length == 1 ? c : static_cast<unsigned char>(character[1]);
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", code);
          out += escaped;
        } else {
          out += character;
        }
    }
  }
  return out + "\"";
}

// The null is returned without quotes, so a reader gets a JSON null and not a string; a real date
// comes back already quoted.
std::string JsonDate(DateTime value) {
  return outlook::IsNoneDate(value) ? "null" : JsonString(Iso(value));
}

std::string TableDate(DateTime value, const Locale& locale) {
  return outlook::IsNoneDate(value) ? "-" : locale.Render(value);
}

// The pattern is fetched only after IsRecurring has said yes. A type without a case here falls out
// of the switch and is named "other".
std::string RecurrenceName(OutlookItem& item) {
  if (!item.IsRecurring()) return "none";
  switch (item.GetRecurrencePattern()->RecurrenceType()) {
    case outlook::olRecursDaily:
      return "daily";
    case outlook::olRecursWeekly:
      return "weekly";
    case outlook::olRecursMonthly:
      return "monthly";
    case outlook::olRecursMonthNth:
      return "monthly by weekday";
    case outlook::olRecursYearly:
      return "yearly";
    case outlook::olRecursYearNth:
      return "yearly by weekday";
  }
  return "other";
}

// Programs get the type's number, so one that RecurrenceName can only call "other" still comes
// through. A null marks an item that does not recur and cannot be mistaken for a type.
std::string JsonRecurrence(OutlookItem& item) {
  if (!item.IsRecurring()) return "null";
  return std::to_string(item.GetRecurrencePattern()->RecurrenceType());
}

std::string JsonValue(const outlook::UserProperty& property, const Locale& locale) {
  const Variant value = property.Value();
  switch (property.Type()) {
    case outlook::olInteger:
      return std::to_string(value.ToInt32());
    case outlook::olYesNo:
      return value.ToBool() ? "true" : "false";
    // Every type but olInteger and olYesNo is read as a date, so a further property type needs a
    // case of its own.
    default:
      return JsonDate(value.ToDate(locale));
  }
}

std::string TableValue(const outlook::UserProperty& property, const Locale& locale) {
  const Variant value = property.Value();
  // Dates are taken out before ToText so that the none date shows as "-", as in the listing's
  // other date fields.
  if (property.Type() == outlook::olDateTime) return TableDate(value.ToDate(locale), locale);
  return value.ToText(locale);
}

std::string JsonUserProperties(OutlookItem& item, const Locale& locale) {
  auto properties = item.UserProperties();
  std::string out = "[";
  for (int i = 0; i < properties->Count(); ++i) {
    auto property = properties->ItemAt(i);
    // The separator goes before every entry but the first, so no comma trails and an item without
    // properties gives [].
    if (i > 0) out += ", ";
    out += "{\"name\": " + JsonString(property->Name()) +
           ", \"type\": " + std::to_string(property->Type()) + ", \"value\": " +
           JsonValue(*property, locale) + "}";
  }
  return out + "]";
}

// An item without user properties adds no line. Values are turned into text first and then made
// printable, so control characters inside them are escaped too.
void PrintUserProperties(OutlookItem& item, const Locale& locale, std::FILE* out) {
  auto properties = item.UserProperties();
  for (int i = 0; i < properties->Count(); ++i) {
    auto property = properties->ItemAt(i);
    std::fprintf(out, "      %s = %s\n", Printable(property->Name()).c_str(),
                 Printable(TableValue(*property, locale)).c_str());
  }
}

void PrintCommon(OutlookItem& item, const Locale& locale, std::FILE* out) {
  std::fprintf(out, "    importance %d, sensitivity %d, recurrence %s\n", item.Importance(),
               item.Sensitivity(), RecurrenceName(item).c_str());
  // An empty body gets no notes line. Printable keeps newlines, so the later lines of a longer
  // body start at the left edge, without the indent.
  if (!item.Body().empty()) std::fprintf(out, "    notes: %s\n", Printable(item.Body()).c_str());
  std::fprintf(out, "    last modified %s\n",
               TableDate(item.LastModificationTime(), locale).c_str());
  PrintUserProperties(item, locale, out);
}

}  // namespace

// The number of items is printed before each list, so an empty list still shows its heading with
// 0. Numbering starts at 1 again for the appointments.
void ShowTable(stores::memory::Store& store, const Locale& locale, std::FILE* out) {
  const auto tasks = store.TaskItems();
  std::fprintf(out, "Task items: %zu\n", tasks.size());
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    auto& task = *tasks[i];
    std::fprintf(out, "  %zu. %s\n", i + 1, Printable(task.Subject()).c_str());
    std::fprintf(out, "    start %s, due %s, completed %s\n",
                 TableDate(task.StartDate(), locale).c_str(),
                 TableDate(task.DueDate(), locale).c_str(),
                 TableDate(task.DateCompleted(), locale).c_str());
    std::fprintf(out, "    status %d, %d%% complete\n", task.Status(), task.PercentComplete());
    PrintCommon(task, locale, out);
  }
  const auto appointments = store.Appointments();
  std::fprintf(out, "Appointments: %zu\n", appointments.size());
  for (std::size_t i = 0; i < appointments.size(); ++i) {
    auto& appointment = *appointments[i];
    std::fprintf(out, "  %zu. %s\n", i + 1, Printable(appointment.Subject()).c_str());
    std::fprintf(out, "    start %s%s\n", TableDate(appointment.Start(), locale).c_str(),
                 appointment.AllDayEvent() ? ", all day" : "");
    PrintCommon(appointment, locale, out);
  }
}

void ShowJson(stores::memory::Store& store, const Locale& locale, std::FILE* out) {
  std::fprintf(out, "{\n  \"taskItems\": [");
  const auto tasks = store.TaskItems();
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    auto& t = *tasks[i];
    // The %s places for text and dates have no quotes around them because the helpers supply them,
    // which is what lets null appear bare. Arguments must stay in the order of the format. The
    // temporary strings behind c_str() live until the call has returned.
    std::fprintf(
        out,
        "%s\n    {\"subject\": %s, \"body\": %s, \"importance\": %d, \"sensitivity\": %d, "
        "\"percentComplete\": %d, \"status\": %d, \"startDate\": %s, \"dueDate\": %s, "
        "\"dateCompleted\": %s, \"recurrenceType\": %s, \"lastModificationTime\": %s, "
        "\"userProperties\": %s}",
        i > 0 ? "," : "", JsonString(t.Subject()).c_str(), JsonString(t.Body()).c_str(),
        t.Importance(), t.Sensitivity(), t.PercentComplete(), t.Status(),
        JsonDate(t.StartDate()).c_str(), JsonDate(t.DueDate()).c_str(),
        JsonDate(t.DateCompleted()).c_str(), JsonRecurrence(t).c_str(),
        JsonDate(t.LastModificationTime()).c_str(), JsonUserProperties(t, locale).c_str());
  }
  // With items, the closing bracket goes on its own line, indented by two; without any, it follows
  // the opening one directly and gives [].
  std::fprintf(out, "%s],\n  \"appointments\": [", tasks.empty() ? "" : "\n  ");
  const auto appointments = store.Appointments();
  for (std::size_t i = 0; i < appointments.size(); ++i) {
    auto& a = *appointments[i];
    std::fprintf(out,
                 "%s\n    {\"subject\": %s, \"body\": %s, \"importance\": %d, \"sensitivity\": "
                 "%d, \"start\": %s, \"allDayEvent\": %s, \"recurrenceType\": %s, "
                 "\"lastModificationTime\": %s, \"userProperties\": %s}",
                 i > 0 ? "," : "", JsonString(a.Subject()).c_str(), JsonString(a.Body()).c_str(),
                 a.Importance(), a.Sensitivity(), JsonDate(a.Start()).c_str(),
                 a.AllDayEvent() ? "true" : "false", JsonRecurrence(a).c_str(),
                 JsonDate(a.LastModificationTime()).c_str(), JsonUserProperties(a, locale).c_str());
  }
  std::fprintf(out, "%s]\n}\n", appointments.empty() ? "" : "\n  ");
}

}  // namespace ferrymark::cli
