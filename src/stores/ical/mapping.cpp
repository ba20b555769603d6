#include "stores/ical/mapping.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <climits>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "ferrymark/outlook/linked_properties.h"
#include "ferrymark/outlook/object_model.h"
#include "ferrymark/platform/error.h"
#include "stores/ical/base64.h"
#include "stores/ical/ical.h"
#include "stores/ical/times.h"

namespace ferrymark::stores::ical {
namespace {

// Whether libical reads the name back unchanged from an X- parameter. Asked for every user
// property of every item read and written, about the same dozen names: a write and a parse each
// time were a third of a save, so the answers are kept.
bool SurvivesAsParameter(const std::string& name) {
  thread_local std::unordered_map<std::string, bool> known;
  if (const auto found = known.find(name); found != known.end()) return found->second;
  // Names come from the items, so a store full of odd ones must not make this grow without end.
  constexpr std::size_t kMostKept = 1024;
  if (known.size() >= kMostKept) known.clear();
  const bool survives = ical::ParameterReadBack(name) == name;
  known.emplace(name, survives);
  return survives;
}

using memory::ItemData;
using memory::ItemKind;
using memory::UserPropertyData;

constexpr std::string_view kOrder = "X-FERRYMARK-ORDER";
constexpr std::string_view kUserProperty = "X-FERRYMARK-PROPERTY";
constexpr std::string_view kSummaryCopy = "X-FERRYMARK-SUMMARY";
constexpr std::string_view kDescriptionCopy = "X-FERRYMARK-DESCRIPTION";
constexpr std::string_view kClassCopy = "X-FERRYMARK-CLASS";
constexpr std::string_view kStatusCopy = "X-FERRYMARK-STATUS";
constexpr std::string_view kRruleCopy = "X-FERRYMARK-RRULE";
constexpr std::string_view kCreatedCopy = "X-FERRYMARK-CREATED";
constexpr std::string_view kModifiedCopy = "X-FERRYMARK-LAST-MODIFIED";
constexpr std::string_view kCompletedCopy = "X-FERRYMARK-COMPLETED";
constexpr std::string_view kAllDay = "X-FERRYMARK-ALL-DAY";

constexpr std::string_view kPersonal = "PERSONAL";
constexpr std::string_view kWaiting = "WAITING";
constexpr std::string_view kDeferred = "DEFERRED";

// The object model's codes.
constexpr std::int32_t kLow = 0, kNormal = 1, kHigh = 2;
constexpr std::int32_t kPublic = 0, kPersonalSensitivity = 1, kPrivate = 2, kConfidential = 3;
constexpr std::int32_t kNotStarted = 0, kInProgress = 1, kComplete = 2, kWaitingStatus = 3,
                       kDeferredStatus = 4;

// A user property's name as names are compared: without regard to case.
std::string FoldedName(std::string_view name) {
  std::string folded(name);
  for (char& c : folded) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return folded;
}

// Printable ASCII without a blank at either end, which libical would drop on reading.
bool IsPlainText(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F; }) &&
         !text.starts_with(' ') && !text.ends_with(' ');
}

std::string Name(icalproperty* property) {
  return icalproperty_kind_to_string(icalproperty_isa(property));
}

// ---- Texts ----

// What goes into the standard property and what a reader then finds there. libical drops
// carriage returns and blanks at either end; a text it changes also goes, exactly, into the
// companion.
struct TextForm {
  std::string written;
  std::string readBack;
};

TextForm TextFormOf(icalproperty_kind kind, const std::string& text) {
  std::string shown;
  for (char c : text) {
    if (c != '\r' && c != '\0') shown += c;
  }
  const auto first = shown.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  shown = shown.substr(first, shown.find_last_not_of(" \t") - first + 1);
  // Plain text reads back as it is (the reader takes it so too); only the rest is tried.
  auto readBack = IsPlainText(shown) ? std::optional(shown) : ical::TextReadBack(kind, shown);
  // A text libical cannot read back at all lives in the companion alone.
  if (!readBack) return {};
  return {shown, *readBack};
}

std::string TextOf(icalproperty* property) {
  const icalvalue* value = icalproperty_get_value(property);
  const char* text = value != nullptr ? icalvalue_get_text(value) : nullptr;
  return text != nullptr ? text : "";
}

// ---- Date-times ----

// A date where iCalendar wants a date-time (CREATED, LAST-MODIFIED, DTSTAMP) reads, but libical
// writes it with VALUE=DATE and then refuses to read what it wrote: the store rewrites such a
// property as a date-time at the next save.
bool HoldsDate(icalproperty* property) {
  const icalvalue* value = icalproperty_get_value(property);
  return value != nullptr && icalvalue_isa(value) == ICAL_DATE_VALUE;
}

// Only the first of the kind is read, but the rewrite replaces them all: any one holding a date
// calls for it.
bool AnyHoldsDate(icalcomponent* item, icalproperty_kind kind) {
  const auto properties = ical::Properties(item, kind);
  return std::any_of(properties.begin(), properties.end(), HoldsDate);
}

DateTime CivilOf(const icaltimetype& time, icalproperty* property) {
  const auto value = DateTime::FromCivil(
      {time.year, time.month, time.day, time.is_date ? 0 : time.hour,
       time.is_date ? 0 : time.minute, time.is_date ? 0 : std::min(time.second, 59)});
  if (!value) throw Error(Name(property) + " holds no real date");
  return *value;
}

// The zone a value names: the file's definition of it, else libical's zone of that name. A
// definition whose offsets libical cannot write back is passed over, as if the file had none.
icaltimezone* ZoneOf(icalcomponent* calendar, icalproperty* property) {
  icalparameter* parameter = icalproperty_get_first_parameter(property, ICAL_TZID_PARAMETER);
  const char* tzid = parameter != nullptr ? icalparameter_get_tzid(parameter) : nullptr;
  if (tzid == nullptr) return nullptr;
  icaltimezone* defined = icalcomponent_get_timezone(calendar, tzid);
  if (defined != nullptr && ical::OffsetsWriteBack(icaltimezone_get_component(defined))) {
    return defined;
  }
  return icaltimezone_get_builtin_timezone(tzid);
}

// A DATE or DATE-TIME value as the store's local time. Values in UTC or in a named zone convert
// to the machine's zone; floating ones are local already; a zone nobody knows reads as floating.
struct Moment {
  DateTime local;
  bool isDate = false;
  std::optional<DateTime> utc;  // for values stated in UTC
};

icaltimetype TimeOf(icalproperty* property) {
  const icalvalue* value = icalproperty_get_value(property);
  const icalvalue_kind kind = value != nullptr ? icalvalue_isa(value) : ICAL_NO_VALUE;
  if (kind != ICAL_DATE_VALUE && kind != ICAL_DATETIME_VALUE) {
    throw Error(Name(property) + " holds no date or date-time");
  }
  return icalvalue_get_datetimedate(value);
}

// The time as the property states it: in its zone, in UTC or floating.
Moment MomentOfTime(icalcomponent* calendar, icalproperty* property, const icaltimetype& time) {
  if (time.is_date) return {CivilOf(time, property), true, std::nullopt};
  if (icaltime_is_utc(time)) {
    const DateTime utc = CivilOf(time, property);
    return {LocalOfUtc(utc), false, utc};
  }
  if (icaltimezone* zone = ZoneOf(calendar, property)) {
    return {LocalOfUtc(DateTime::FromSeconds(icaltime_as_timet_with_zone(time, zone))), false,
            std::nullopt};
  }
  return {CivilOf(time, property), false, std::nullopt};
}

Moment MomentOf(icalcomponent* calendar, icalproperty* property) {
  return MomentOfTime(calendar, property, TimeOf(property));
}

// The end of a length that starts at `start` (DTSTART with DURATION, which iCalendar allows in
// place of DUE or DTEND): its days and weeks count on the calendar, so that a day stays a day
// across a clock change, and its hours, minutes and seconds as time that passes.
DateTime EndOfLength(icalcomponent* calendar, icalproperty* start, icalproperty* length) {
  const icaldurationtype duration = icalproperty_get_duration(length);
  if (icaldurationtype_is_bad_duration(duration)) throw Error("DURATION holds no length");
  icaldurationtype days = icaldurationtype_null_duration();
  days.is_neg = duration.is_neg;
  days.days = duration.weeks * 7 + duration.days;
  icaltimetype time = TimeOf(start);
  const std::int64_t seconds =
      (std::int64_t{duration.hours} * 3600 + duration.minutes * 60 + duration.seconds) *
      (duration.is_neg ? -1 : 1);
  if (time.is_date && seconds != 0) time.is_date = 0;  // a date with hours is that day's midnight
  const Moment end = MomentOfTime(calendar, start, icaltime_add(time, days));
  if (end.isDate ||
      (!end.utc && icalproperty_get_first_parameter(start, ICAL_TZID_PARAMETER) == nullptr)) {
    return DateTime::FromSeconds(end.local.Seconds() + seconds);
  }
  const DateTime utc = end.utc ? *end.utc : UtcOfLocal(end.local);
  return LocalOfUtc(DateTime::FromSeconds(utc.Seconds() + seconds));
}

// Whether a monthly or yearly rule names the nth weekday (BYDAY=2TU, or BYDAY=TU with BYSETPOS=-1)
// rather than a day of the month.
bool NamesNthWeekday(const icalrecurrencetype& rule) {
  if (rule.by_day[0] == ICAL_RECURRENCE_ARRAY_MAX) return false;
  for (int i = 0; i < ICAL_BY_DAY_SIZE && rule.by_day[i] != ICAL_RECURRENCE_ARRAY_MAX; ++i) {
    if (icalrecurrencetype_day_position(rule.by_day[i]) != 0) return true;
  }
  return rule.by_set_pos[0] != ICAL_RECURRENCE_ARRAY_MAX;
}

// Whether a value in a named zone reads alike once its file is written and read again. libical
// writes some zone definitions and names otherwise than it read them (an offset of a day or more
// as 23 hours, a name without its carriage return), and the value would then read in another
// zone, or in one where it named none. Tried on the file's definitions and the value alone.
bool ReadsAlikeOnceWritten(icalcomponent* calendar, icalproperty* property, const Moment& moment) {
  if (moment.isDate || moment.utc ||
      icalproperty_get_first_parameter(property, ICAL_TZID_PARAMETER) == nullptr) {
    return true;
  }
  ical::ComponentPtr alone(icalcomponent_new(ICAL_VCALENDAR_COMPONENT));
  for (icalcomponent* zone = icalcomponent_get_first_component(calendar, ICAL_VTIMEZONE_COMPONENT);
       zone != nullptr;
       zone = icalcomponent_get_next_component(calendar, ICAL_VTIMEZONE_COMPONENT)) {
    icalcomponent_add_component(alone.get(), icalcomponent_new_clone(zone));
  }
  icalcomponent* holder = icalcomponent_new(ICAL_VTODO_COMPONENT);
  icalcomponent_add_property(holder, icalproperty_new_clone(property));
  icalcomponent_add_component(alone.get(), holder);
  try {
    const auto again = ical::ParseText(ical::Serialize(alone.get()));
    icalcomponent* againHolder =
        icalcomponent_get_first_component(again.get(), ICAL_VTODO_COMPONENT);
    icalproperty* againProperty = againHolder != nullptr
                                      ? ical::FirstProperty(againHolder, icalproperty_isa(property))
                                      : nullptr;
    return againProperty != nullptr && MomentOf(again.get(), againProperty).local == moment.local;
  } catch (const Error&) {
    return false;
  }
}

icalproperty* DateProperty(icalproperty_kind kind, DateTime value, bool asDate) {
  return asDate ? ical::NewProperty(kind, ICAL_DATE_VALUE, DateText(value))
                : ical::NewProperty(kind, ICAL_DATETIME_VALUE, DateTimeText(value));
}

// The rule this store writes for a recurrence type: its frequency alone. The nth-weekday kinds
// name themselves in a companion.
std::string RuleText(int type) {
  switch (type) {
    case outlook::olRecursWeekly:
      return "FREQ=WEEKLY";
    case outlook::olRecursMonthly:
    case outlook::olRecursMonthNth:
      return "FREQ=MONTHLY";
    case outlook::olRecursYearly:
    case outlook::olRecursYearNth:
      return "FREQ=YEARLY";
    default:
      return "FREQ=DAILY";
  }
}

// ---- User properties ----

std::string UserValueText(const UserPropertyData& property, const Locale& locale) {
  switch (property.type) {
    case outlook::olInteger:
      return std::to_string(property.value.ToInt32());
    case outlook::olDateTime:
      return DateTimeText(property.value.ToDate(locale));
    case outlook::olYesNo:
      return property.value.ToBool() ? "TRUE" : "FALSE";
    default:
      throw Error("The user property \"" + property.name + "\" has the unknown type " +
                  std::to_string(property.type));
  }
}

std::optional<Variant> UserValue(int type, std::string_view text) {
  switch (type) {
    case outlook::olInteger: {
      std::int32_t number = 0;
      const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
      if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
      return Variant(number);
    }
    case outlook::olDateTime:
      if (const auto date = ParseDateTimeText(text)) return Variant(*date);
      return std::nullopt;
    case outlook::olYesNo:
      if (text == "TRUE") return Variant(true);
      if (text == "FALSE") return Variant(false);
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

std::optional<int> UserType(std::string_view text) {
  for (const int type : {outlook::olInteger, outlook::olDateTime, outlook::olYesNo}) {
    if (text == std::to_string(type)) return type;
  }
  return std::nullopt;
}

// ---- Reading ----

class Reader {
 public:
  Reader(icalcomponent* calendar, icalcomponent* item) : calendar_(calendar), item_(item) {}

  std::string Text(icalproperty_kind kind, std::string_view companion, Part part) {
    icalproperty* property = ical::FirstProperty(item_, kind);
    const std::string value = property != nullptr ? TextOf(property) : "";
    const auto copy = Companion(companion);
    if (!copy) {
      // libical writes some texts otherwise (it drops a carriage return, and a blank at either end,
      // where an unknown escape such as "\E" leaves one): such a text goes, whole, into the
      // companion at the next save, so that it keeps reading as it does now.
      if (!IsPlainText(value) && ical::TextReadBack(kind, value) != value) {
        stale.set(static_cast<std::size_t>(part));
      }
      return value;
    }
    const auto exact = FromBase64(*copy);
    if (exact && TextFormOf(kind, *exact).readBack == value) return *exact;
    return Stale(part, value);
  }

  std::int32_t Importance() {
    icalproperty* property = ical::FirstProperty(item_, ICAL_PRIORITY_PROPERTY);
    const int priority = property != nullptr ? icalproperty_get_priority(property) : 0;
    if (priority >= 1 && priority <= 4) return kHigh;
    if (priority >= 6 && priority <= 9) return kLow;
    return kNormal;
  }

  std::int32_t Sensitivity() {
    icalproperty* property = ical::FirstProperty(item_, ICAL_CLASS_PROPERTY);
    const auto copy = Companion(kClassCopy);
    if (property == nullptr) return copy ? Stale(Part::Sensitivity, kPublic) : kPublic;
    switch (icalproperty_get_class(property)) {
      case ICAL_CLASS_PUBLIC:
        return copy ? Stale(Part::Sensitivity, kPublic) : kPublic;
      case ICAL_CLASS_CONFIDENTIAL:
        return copy ? Stale(Part::Sensitivity, kConfidential) : kConfidential;
      default:
        // Classes this store does not know count as private, as iCalendar asks.
        if (!copy) return kPrivate;
        return *copy == kPersonal ? kPersonalSensitivity : Stale(Part::Sensitivity, kPrivate);
    }
  }

  std::optional<int> Recurrence() {
    icalproperty* property = ical::FirstProperty(item_, ICAL_RRULE_PROPERTY);
    const auto copy = Companion(kRruleCopy);
    if (property == nullptr) {
      return copy ? Stale(Part::Recurrence, std::optional<int>()) : std::nullopt;
    }
    const icalrecurrencetype rule = icalproperty_get_rrule(property);
    int type = outlook::olRecursDaily;  // also for the finer kinds: hourly and below
    int refined = -1;                   // the nth-weekday type of this frequency
    switch (rule.freq) {
      case ICAL_WEEKLY_RECURRENCE:
        type = outlook::olRecursWeekly;
        break;
      case ICAL_MONTHLY_RECURRENCE:
        type = outlook::olRecursMonthly;
        refined = outlook::olRecursMonthNth;
        break;
      case ICAL_YEARLY_RECURRENCE:
        type = outlook::olRecursYearly;
        refined = outlook::olRecursYearNth;
        break;
      default:
        break;
    }
    // Read by what the rule says; a rule this store wrote names its nth-weekday kind in the
    // companion beside a bare frequency, and another program's edit of the rule wins over it.
    const int meant = refined >= 0 && NamesNthWeekday(rule) ? refined : type;
    if (!copy) return meant;
    const char* written = icalproperty_get_value_as_string(property);
    if (*copy == std::to_string(refined) && written != nullptr && written == RuleText(type)) {
      return refined;
    }
    return Stale(Part::Recurrence, meant);
  }

  std::vector<UserPropertyData> UserProperties() {
    std::vector<UserPropertyData> properties;
    // Folded names in a set: an item of many properties loads in linear time.
    std::unordered_set<std::string> names;
    for (icalproperty* property : ical::Properties(item_, ICAL_X_PROPERTY, kUserProperty)) {
      std::string name = UserPropertyName(property);
      if (!names.insert(FoldedName(name)).second) {
        throw Error("it holds the user property \"" + name + "\" twice");
      }
      const auto typeText = ical::XParameter(property, "X-TYPE");
      const auto type = UserType(typeText.value_or(""));
      if (!type) {
        throw Error("the user property \"" + name + "\" has the type \"" + typeText.value_or("") +
                    "\"; the store knows 20, 5 and 6");
      }
      const char* raw = icalproperty_get_x(property);
      const std::string text = raw != nullptr ? raw : "";
      auto value = UserValue(*type, text);
      if (!value) {
        throw Error("the user property \"" + name + "\" of type " + std::to_string(*type) +
                    " holds \"" + text + "\", which is no value of that type");
      }
      properties.push_back({std::move(name), *type, std::move(*value)});
    }
    // Held for as long as the store is open: no room to spare.
    properties.shrink_to_fit();
    return properties;
  }

  // A time that iCalendar states in UTC, read back as the local time it was written from while
  // the UTC value is still the one written with it.
  std::optional<DateTime> UtcBacked(icalproperty_kind kind, std::string_view companion, Part part) {
    icalproperty* property = ical::FirstProperty(item_, kind);
    const auto copy = Companion(companion);
    if (property == nullptr) {
      return copy ? Stale(part, std::optional<DateTime>()) : std::nullopt;
    }
    const Moment moment = Read(property, part);
    if (AnyHoldsDate(item_, kind)) stale.set(static_cast<std::size_t>(part));
    if (HoldsDate(property)) return moment.local;
    if (!copy) return moment.local;
    const auto local = ParseDateTimeText(*copy);
    if (local && moment.utc && UtcOfLocal(*local) == *moment.utc) return *local;
    return Stale(part, moment.local);
  }

  DateTime Modified(DateTime fileTime) {
    icalproperty* stamp = ical::FirstProperty(item_, ICAL_DTSTAMP_PROPERTY);
    if (AnyHoldsDate(item_, ICAL_DTSTAMP_PROPERTY)) {
      stale.set(static_cast<std::size_t>(Part::Modified));
    }
    if (const auto modified =
            UtcBacked(ICAL_LASTMODIFIED_PROPERTY, kModifiedCopy, Part::Modified)) {
      return *modified;
    }
    if (stamp != nullptr) return Read(stamp, Part::Modified).local;
    return fileTime;
  }

  std::optional<Moment> Date(icalproperty_kind kind, Part part) {
    icalproperty* property = ical::FirstProperty(item_, kind);
    if (property == nullptr) return std::nullopt;
    return Read(property, part);
  }

  std::int32_t PercentComplete() {
    icalproperty* property = ical::FirstProperty(item_, ICAL_PERCENTCOMPLETE_PROPERTY);
    return property != nullptr ? std::clamp(icalproperty_get_percentcomplete(property), 0, 100) : 0;
  }

  std::int32_t Status() {
    icalproperty* property = ical::FirstProperty(item_, ICAL_STATUS_PROPERTY);
    const auto copy = Companion(kStatusCopy);
    const icalproperty_status status =
        property != nullptr ? icalproperty_get_status(property) : ICAL_STATUS_NONE;
    switch (status) {
      case ICAL_STATUS_INPROCESS:
        if (copy && *copy == kWaiting) return kWaitingStatus;
        return copy ? Stale(Part::Status, kInProgress) : kInProgress;
      case ICAL_STATUS_COMPLETED:
        return copy ? Stale(Part::Status, kComplete) : kComplete;
      case ICAL_STATUS_CANCELLED:
        // Nothing is left to do, yet nothing was done: the nearest is deferred.
        return copy ? Stale(Part::Status, kDeferredStatus) : kDeferredStatus;
      case ICAL_STATUS_NEEDSACTION:
        if (copy && *copy == kDeferred) return kDeferredStatus;
        return copy ? Stale(Part::Status, kNotStarted) : kNotStarted;
      default:
        return copy ? Stale(Part::Status, kNotStarted) : kNotStarted;
    }
  }

  // All-day events are DATE values. The companion says otherwise where the start cannot say it: a
  // time of day on an all-day event, or an event on the none date, which stands as a date.
  bool AllDay(const std::optional<Moment>& start) {
    const auto copy = Companion(kAllDay);
    const bool isDate = start && start->isDate;
    if (copy == "FALSE") {
      return isDate && outlook::IsNoneDate(start->local) ? false : Stale(Part::Start, isDate);
    }
    return isDate || copy == "TRUE";
  }

  // A task another program gave DTSTART and DURATION in place of DUE: due at the end of that
  // length. The next save states it as DUE, since iCalendar allows only one of the two.
  std::optional<DateTime> DueByLength() {
    icalproperty* start = ical::FirstProperty(item_, ICAL_DTSTART_PROPERTY);
    icalproperty* length = ical::FirstProperty(item_, ICAL_DURATION_PROPERTY);
    if (start == nullptr || length == nullptr ||
        ical::FirstProperty(item_, ICAL_DUE_PROPERTY) != nullptr) {
      return std::nullopt;
    }
    return Stale(Part::TaskDates, EndOfLength(calendar_, start, length));
  }

  Parts stale;

 private:
  std::optional<std::string> Companion(std::string_view name) { return ical::XValue(item_, name); }
  template <typename T>
  T Stale(Part part, T value) {
    stale.set(static_cast<std::size_t>(part));
    return value;
  }
  // A value that would read otherwise once written is stated anew at the next save.
  Moment Read(icalproperty* property, Part part) {
    const Moment moment = MomentOf(calendar_, property);
    return ReadsAlikeOnceWritten(calendar_, property, moment) ? moment : Stale(part, moment);
  }
  std::string UserPropertyName(icalproperty* property) {
    if (const auto encoded = ical::XParameter(property, "X-NAME-BASE64")) {
      if (auto name = FromBase64(*encoded); name && !name->empty()) return *name;
      throw Error("a user property's X-NAME-BASE64 \"" + *encoded + "\" is no name");
    }
    auto name = ical::XParameter(property, "X-NAME");
    if (!name || name->empty()) throw Error("a user property has no name (X-NAME)");
    // libical writes some names otherwise (bytes that are no UTF-8 become blanks, and a "^^" it
    // writes as it stands reads as "^"): such a name is written in base 64 at the next save, so
    // that it keeps reading as it does now.
    if (!SurvivesAsParameter(*name)) {
      stale.set(static_cast<std::size_t>(Part::UserProperties));
    }
    return *name;
  }

  icalcomponent* calendar_;
  icalcomponent* item_;
};

// ---- Writing ----

class Writer {
 public:
  Writer(icalcomponent* item, const Locale& locale) : item_(item), locale_(locale) {}

  void Text(icalproperty_kind kind, std::string_view companion, const std::string& text) {
    Remove(kind, companion);
    const TextForm form = TextFormOf(kind, text);
    if (!form.written.empty()) {
      icalproperty* property = icalproperty_new(kind);
      icalproperty_set_value(property, icalvalue_new_text(form.written.c_str()));
      icalcomponent_add_property(item_, property);
    }
    if (form.readBack != text) ical::AddX(item_, companion, ToBase64(text));
  }

  void Importance(std::int32_t importance) {
    Remove(ICAL_PRIORITY_PROPERTY);
    const int priority = importance == kHigh ? 1 : importance == kLow ? 9 : 5;
    icalcomponent_add_property(item_, icalproperty_new_priority(priority));
  }

  void Sensitivity(std::int32_t sensitivity) {
    Remove(ICAL_CLASS_PROPERTY, kClassCopy);
    const icalproperty_class kind = sensitivity == kPublic         ? ICAL_CLASS_PUBLIC
                                    : sensitivity == kConfidential ? ICAL_CLASS_CONFIDENTIAL
                                                                   : ICAL_CLASS_PRIVATE;
    icalcomponent_add_property(item_, icalproperty_new_class(kind));
    if (sensitivity == kPersonalSensitivity) ical::AddX(item_, kClassCopy, std::string(kPersonal));
  }

  void Recurrence(std::optional<int> type) {
    Remove(ICAL_RRULE_PROPERTY, kRruleCopy);
    if (!type) {
      // The dates a rule left out or added go with it, as the groupware client's clearing of a
      // pattern drops its exceptions; kept, other programs would show stray occurrences.
      Remove(ICAL_EXDATE_PROPERTY);
      Remove(ICAL_RDATE_PROPERTY);
      Remove(ICAL_EXRULE_PROPERTY);
      return;
    }
    icalcomponent_add_property(
        item_, ical::NewProperty(ICAL_RRULE_PROPERTY, ICAL_RECUR_VALUE, RuleText(*type)));
    if (*type == outlook::olRecursMonthNth || *type == outlook::olRecursYearNth) {
      ical::AddX(item_, kRruleCopy, std::to_string(*type));
    }
  }

  void UserProperties(const std::vector<UserPropertyData>& properties) {
    ical::RemoveProperties(item_, ICAL_X_PROPERTY, kUserProperty);
    for (const auto& userProperty : properties) {
      icalproperty* property =
          ical::AddX(item_, kUserProperty, UserValueText(userProperty, locale_));
      // A name that an X- parameter would change goes in base 64.
      if (SurvivesAsParameter(userProperty.name)) {
        ical::SetXParameter(property, "X-NAME", userProperty.name);
      } else {
        ical::SetXParameter(property, "X-NAME-BASE64", ToBase64(userProperty.name));
      }
      ical::SetXParameter(property, "X-TYPE", std::to_string(userProperty.type));
    }
  }

  void UtcBacked(icalproperty_kind kind, std::string_view companion,
                 std::optional<DateTime> local) {
    Remove(kind, companion);
    if (!local) return;
    icalcomponent_add_property(item_, UtcProperty(kind, *local));
    ical::AddX(item_, companion, DateTimeText(*local));
  }

  void Modified(DateTime local) {
    UtcBacked(ICAL_LASTMODIFIED_PROPERTY, kModifiedCopy, local);
    Remove(ICAL_DTSTAMP_PROPERTY);
    icalcomponent_add_property(item_, UtcProperty(ICAL_DTSTAMP_PROPERTY, local));
  }

  void PercentComplete(std::int32_t percent) {
    Remove(ICAL_PERCENTCOMPLETE_PROPERTY);
    icalcomponent_add_property(item_, icalproperty_new_percentcomplete(percent));
  }

  // DTSTART and DUE of a task must be of one kind: dates when both are midnight. A start another
  // program stated in a time zone, which the save leaves where it was, keeps its line, and the
  // due date is stated in that zone beside it: written as local time it would move by the
  // zone's offset on that program's side.
  void TaskDates(DateTime start, DateTime due, const ItemRead* before) {
    Remove(ICAL_DUE_PROPERTY);
    // Another program's DURATION cannot stand beside a DUE.
    Remove(ICAL_DURATION_PROPERTY);
    const bool hasStart = !outlook::IsNoneDate(start);
    const bool hasDue = !outlook::IsNoneDate(due);
    if (icalproperty* zonedStart = ZonedStartKept(start, before)) {
      if (hasDue) icalcomponent_add_property(item_, DueInZoneOf(zonedStart, due));
      return;
    }
    Remove(ICAL_DTSTART_PROPERTY);
    const bool asDates = (!hasStart || start.IsMidnight()) && (!hasDue || due.IsMidnight());
    if (hasStart)
      icalcomponent_add_property(item_, DateProperty(ICAL_DTSTART_PROPERTY, start, asDates));
    if (hasDue) icalcomponent_add_property(item_, DateProperty(ICAL_DUE_PROPERTY, due, asDates));
  }

  void Status(std::int32_t status) {
    Remove(ICAL_STATUS_PROPERTY, kStatusCopy);
    icalproperty_status standard = ICAL_STATUS_NEEDSACTION;
    if (status == kInProgress || status == kWaitingStatus) standard = ICAL_STATUS_INPROCESS;
    if (status == kComplete) standard = ICAL_STATUS_COMPLETED;
    icalcomponent_add_property(item_, icalproperty_new_status(standard));
    if (status == kWaitingStatus) ical::AddX(item_, kStatusCopy, std::string(kWaiting));
    if (status == kDeferredStatus) ical::AddX(item_, kStatusCopy, std::string(kDeferred));
  }

  // iCalendar wants a start in every event, and readers skip an event without one: an event on
  // the none date stands on that day, as a date. All-day events are DATE values; the flag needs a
  // companion only where the start cannot say it.
  void Start(DateTime start, bool allDay, std::optional<DateTime> previousStart) {
    KeepLengthAsDuration(previousStart);
    Remove(ICAL_DTSTART_PROPERTY, kAllDay);
    const bool asDate = outlook::IsNoneDate(start) || (allDay && start.IsMidnight());
    icalcomponent_add_property(item_, DateProperty(ICAL_DTSTART_PROPERTY, start, asDate));
    if (allDay != asDate) ical::AddX(item_, kAllDay, allDay ? "TRUE" : "FALSE");
    // An all-day event at a time of day would end where it starts, which some servers refuse
    // (Cyrus: "DTEND must occur after DTSTART"): it lasts the day.
    if (allDay && !asDate && ical::FirstProperty(item_, ICAL_DURATION_PROPERTY) == nullptr) {
      icalcomponent_add_property(item_, icalproperty_new_duration(icaldurationtype_from_int(86400)));
    }
  }

 private:
  void Remove(icalproperty_kind kind, std::string_view companion = {}) {
    ical::RemoveProperties(item_, kind);
    if (!companion.empty()) ical::RemoveProperties(item_, ICAL_X_PROPERTY, companion);
  }

  // A time in the last hours of year 9999 (east of UTC: the first hours of year 1) has no UTC
  // form that iCalendar can hold. It stays local time, as its companion has it, and reads back so.
  static icalproperty* UtcProperty(icalproperty_kind kind, DateTime local) {
    const DateTime utc = UtcOfLocal(local);
    if (!FitsICalendar(utc)) return DateProperty(kind, local, false);
    return ical::NewProperty(kind, ICAL_DATETIME_VALUE, DateTimeText(utc) + "Z");
  }

  // The item's DTSTART when it names a zone this store knows, is a date-time, and still reads as
  // the start the item keeps; nullptr otherwise.
  icalproperty* ZonedStartKept(DateTime start, const ItemRead* before) const {
    if (before == nullptr || before->data.startDate != start || outlook::IsNoneDate(start)) {
      return nullptr;
    }
    icalproperty* property = ical::FirstProperty(item_, ICAL_DTSTART_PROPERTY);
    if (property == nullptr || ZoneOf(icalcomponent_get_parent(item_), property) == nullptr) {
      return nullptr;
    }
    try {
      const Moment kept = MomentOf(icalcomponent_get_parent(item_), property);
      return !kept.isDate && kept.local == start ? property : nullptr;
    } catch (const Error&) {
      return nullptr;
    }
  }

  // DUE at the local time `due`, as wall-clock time in the zone of `start`.
  icalproperty* DueInZoneOf(icalproperty* start, DateTime due) const {
    icalparameter* tzid = icalproperty_get_first_parameter(start, ICAL_TZID_PARAMETER);
    icaltimezone* zone = ZoneOf(icalcomponent_get_parent(item_), start);
    const icaltimetype wall = icaltime_from_timet_with_zone(
        static_cast<time_t>(UtcOfLocal(due).Seconds()), 0, zone);
    icalproperty* property = ical::NewProperty(
        ICAL_DUE_PROPERTY, ICAL_DATETIME_VALUE,
        DateTimeText(DateTime::At(wall.year, wall.month, wall.day, wall.hour, wall.minute,
                                  wall.second)));
    icalproperty_add_parameter(property, icalparameter_new_clone(tzid));
    return property;
  }

  // Another program's DTEND would be left behind a moved start: its event keeps its length as a
  // DURATION instead, which follows DTSTART wherever it goes.
  void KeepLengthAsDuration(std::optional<DateTime> previousStart) {
    icalproperty* end = ical::FirstProperty(item_, ICAL_DTEND_PROPERTY);
    if (end == nullptr) return;
    std::optional<std::int64_t> length;
    if (previousStart) {
      try {
        length = MomentOf(icalcomponent_get_parent(item_), end).local.Seconds() -
                 previousStart->Seconds();
      } catch (const Error&) {
        // An end that cannot be read gives no length to keep.
      }
    }
    Remove(ICAL_DTEND_PROPERTY);
    if (length && *length >= 0 && *length <= INT_MAX) {
      icalcomponent_add_property(
          item_, icalproperty_new_duration(icaldurationtype_from_int(static_cast<int>(*length))));
    }
  }

  icalcomponent* item_;
  const Locale& locale_;
};

// ---- Parts ----

struct PartRule {
  Part part;
  bool onTask;
  bool onAppointment;
  bool (*same)(const ItemData&, const ItemData&);
  void (*write)(Writer&, const ItemData&, const ItemRead*);
};

constexpr std::array<PartRule, static_cast<std::size_t>(Part::Count)> kParts{{
    {Part::Subject, true, true,
     [](const ItemData& a, const ItemData& b) { return a.subject == b.subject; },
     [](Writer& w, const ItemData& d, const ItemRead*) {
       w.Text(ICAL_SUMMARY_PROPERTY, kSummaryCopy, d.subject);
     }},
    {Part::Body, true, true, [](const ItemData& a, const ItemData& b) { return a.body == b.body; },
     [](Writer& w, const ItemData& d, const ItemRead*) {
       w.Text(ICAL_DESCRIPTION_PROPERTY, kDescriptionCopy, d.body);
     }},
    {Part::Importance, true, true,
     [](const ItemData& a, const ItemData& b) { return a.importance == b.importance; },
     [](Writer& w, const ItemData& d, const ItemRead*) { w.Importance(d.importance); }},
    {Part::Sensitivity, true, true,
     [](const ItemData& a, const ItemData& b) { return a.sensitivity == b.sensitivity; },
     [](Writer& w, const ItemData& d, const ItemRead*) { w.Sensitivity(d.sensitivity); }},
    {Part::Recurrence, true, true,
     [](const ItemData& a, const ItemData& b) { return a.recurrenceType == b.recurrenceType; },
     [](Writer& w, const ItemData& d, const ItemRead*) { w.Recurrence(d.recurrenceType); }},
    {Part::UserProperties, true, true,
     [](const ItemData& a, const ItemData& b) {
       return std::equal(a.userProperties.begin(), a.userProperties.end(), b.userProperties.begin(),
                         b.userProperties.end(),
                         [](const UserPropertyData& x, const UserPropertyData& y) {
                           return x.name == y.name && x.type == y.type && x.value == y.value;
                         });
     },
     [](Writer& w, const ItemData& d, const ItemRead*) { w.UserProperties(d.userProperties); }},
    {Part::Created, true, true,
     [](const ItemData& a, const ItemData& b) { return a.creationTime == b.creationTime; },
     [](Writer& w, const ItemData& d, const ItemRead*) {
       w.UtcBacked(ICAL_CREATED_PROPERTY, kCreatedCopy, d.creationTime);
     }},
    {Part::Modified, true, true,
     [](const ItemData& a, const ItemData& b) {
       return a.lastModificationTime == b.lastModificationTime;
     },
     [](Writer& w, const ItemData& d, const ItemRead*) { w.Modified(d.lastModificationTime); }},
    {Part::PercentComplete, true, false,
     [](const ItemData& a, const ItemData& b) { return a.percentComplete == b.percentComplete; },
     [](Writer& w, const ItemData& d, const ItemRead*) { w.PercentComplete(d.percentComplete); }},
    {Part::TaskDates, true, false,
     [](const ItemData& a, const ItemData& b) {
       return a.startDate == b.startDate && a.dueDate == b.dueDate;
     },
     [](Writer& w, const ItemData& d, const ItemRead* before) {
       w.TaskDates(d.startDate, d.dueDate, before);
     }},
    {Part::DateCompleted, true, false,
     [](const ItemData& a, const ItemData& b) { return a.dateCompleted == b.dateCompleted; },
     [](Writer& w, const ItemData& d, const ItemRead*) {
       w.UtcBacked(
           ICAL_COMPLETED_PROPERTY, kCompletedCopy,
           outlook::IsNoneDate(d.dateCompleted) ? std::nullopt : std::optional(d.dateCompleted));
     }},
    {Part::Status, true, false,
     [](const ItemData& a, const ItemData& b) { return a.status == b.status; },
     [](Writer& w, const ItemData& d, const ItemRead*) { w.Status(d.status); }},
    {Part::Start, false, true,
     [](const ItemData& a, const ItemData& b) {
       return a.start == b.start && a.allDayEvent == b.allDayEvent;
     },
     [](Writer& w, const ItemData& d, const ItemRead* before) {
       std::optional<DateTime> previous;
       if (before && !outlook::IsNoneDate(before->data.start)) previous = before->data.start;
       w.Start(d.start, d.allDayEvent, previous);
     }},
}};

}  // namespace

icalcomponent* ItemComponent(icalcomponent* calendar, ItemKind kind) {
  const icalcomponent_kind wanted =
      kind == ItemKind::Task ? ICAL_VTODO_COMPONENT : ICAL_VEVENT_COMPONENT;
  for (icalcomponent* item = icalcomponent_get_first_component(calendar, wanted); item != nullptr;
       item = icalcomponent_get_next_component(calendar, wanted)) {
    if (ical::FirstProperty(item, ICAL_RECURRENCEID_PROPERTY) == nullptr) return item;
  }
  return nullptr;
}

ItemRead ReadItem(icalcomponent* calendar, icalcomponent* item, ItemKind kind, DateTime fileTime) {
  Reader reader(calendar, item);
  ItemRead read;
  ItemData& data = read.data;
  data.kind = kind;
  data.subject = reader.Text(ICAL_SUMMARY_PROPERTY, kSummaryCopy, Part::Subject);
  data.body = reader.Text(ICAL_DESCRIPTION_PROPERTY, kDescriptionCopy, Part::Body);
  data.importance = reader.Importance();
  data.sensitivity = reader.Sensitivity();
  data.recurrenceType = reader.Recurrence();
  data.userProperties = reader.UserProperties();
  data.lastModificationTime = reader.Modified(fileTime);
  const auto created = reader.UtcBacked(ICAL_CREATED_PROPERTY, kCreatedCopy, Part::Created);
  data.creationTime = created.value_or(data.lastModificationTime);
  // Stated at the next save, so that it stays what it reads as now.
  if (!created) reader.stale.set(static_cast<std::size_t>(Part::Created));
  const auto dateOrNone = [&](icalproperty_kind property) {
    const auto moment = reader.Date(property, Part::TaskDates);
    return moment ? moment->local : outlook::NoneDate();
  };
  if (kind == ItemKind::Task) {
    data.percentComplete = reader.PercentComplete();
    data.startDate = dateOrNone(ICAL_DTSTART_PROPERTY);
    data.dueDate = reader.DueByLength().value_or(dateOrNone(ICAL_DUE_PROPERTY));
    data.dateCompleted =
        reader.UtcBacked(ICAL_COMPLETED_PROPERTY, kCompletedCopy, Part::DateCompleted)
            .value_or(outlook::NoneDate());
    data.status = reader.Status();
  } else {
    const auto start = reader.Date(ICAL_DTSTART_PROPERTY, Part::Start);
    data.start = start ? start->local : outlook::NoneDate();
    data.allDayEvent = reader.AllDay(start);
    // Written before every event had a start: the next save gives it one.
    if (!start) reader.stale.set(static_cast<std::size_t>(Part::Start));
  }
  read.stale = reader.stale;
  return read;
}

void WriteItem(icalcomponent* item, const ItemData& now, const ItemRead* before,
               const Locale& locale) {
  Writer writer(item, locale);
  for (const PartRule& rule : kParts) {
    if (!(now.kind == ItemKind::Task ? rule.onTask : rule.onAppointment)) continue;
    const bool changed = before == nullptr || !rule.same(now, before->data) ||
                         before->stale.test(static_cast<std::size_t>(rule.part));
    if (changed) rule.write(writer, now, before);
  }
}

std::optional<std::uint64_t> ReadOrder(icalcomponent* item) {
  const auto text = ical::XValue(item, kOrder);
  if (!text) return std::nullopt;
  std::uint64_t order = 0;
  const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), order);
  if (error != std::errc() || end != text->data() + text->size()) return std::nullopt;
  return order;
}

void WriteOrder(icalcomponent* item, std::uint64_t order) {
  ical::RemoveProperties(item, ICAL_X_PROPERTY, kOrder);
  ical::AddX(item, kOrder, std::to_string(order));
}

}  // namespace ferrymark::stores::ical
