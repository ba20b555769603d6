/*
 * Builds the in-memory world the routine tests run in, and supplies the helpers that prepare items
 * and inspect them afterwards. Items come from the store's Application and are then handed to the
 * routines, which work with the same locale as the store but with a clock of their own. Helpers
 * that meet something unexpected report it through GoogleTest, either as a recorded failure or as
 * an assertion result for the caller to check.
 */
#include "routine_world.h"

#include <gtest/gtest.h>

#include "ferrymark/outlook/linked_properties.h"
#include "ferrymark/platform/error.h"

namespace ferrymark::exchange {

// GoogleTest finds this by argument-dependent lookup, so it has to live in the namespace of sTask.
// Texts are quoted so that an empty one shows up in a failure message.
void PrintTo(const sTask& r, std::ostream* out) {
  *out << "{t_ID " << r.t_ID << ", title \"" << r.title << "\", p_ID " << r.p_ID << ", pt_ID "
       << r.pt_ID << ", f_ID " << r.f_ID << ", PC " << r.PC << ", comm \"" << r.comm
       << "\", s_Date \"" << r.s_Date << "\", d_Date \"" << r.d_Date << "\", comp_Date \""
       << r.comp_Date << "\", r_ID " << r.r_ID << ", v_Date \"" << r.v_Date << "\", a_Date \""
       << r.a_Date << "\", ft_Date " << r.ft_Date << ", c_Date \"" << r.c_Date << "\", stat "
       << r.stat << ", sen " << r.sen << ", mod_Time \"" << r.mod_Time << "\", EntryID \""
       << r.EntryID << "\"}";
}

}  // namespace ferrymark::exchange

namespace ferrymark::outlook {

// Returns the current value and then steps, so the first call gives the start time itself:
// 9:00:00, then 9:00:01. The method is const, which is why next_ is mutable.
DateTime TickingClock::Now() const {
  const DateTime now = next_;
  next_ = DateTime::FromSeconds(now.Seconds() + 1);
  return now;
}

// The header declares the clocks and the locale before the store and the routines, so they are
// already built when they are passed on here.
RoutineWorld::RoutineWorld(std::string_view localeName)
    : locale(localeName), store(storeClock, locale), routines(locale, clock) {}

std::shared_ptr<TaskItem> RoutineWorld::NewTask() {
  auto item = std::dynamic_pointer_cast<TaskItem>(store.Application()->CreateItem(olTaskItem));
  // ADD_FAILURE marks the test as failed but lets it run on, because GoogleTest's fatal assertions
  // cannot be used in a function that returns a value.
  if (!item) ADD_FAILURE() << "CreateItem(3) gave no task item";
  return item;
}

std::shared_ptr<AppointmentItem> RoutineWorld::NewAppointment() {
  auto item = std::dynamic_pointer_cast<AppointmentItem>(
      store.Application()->CreateItem(olAppointmentItem));
  if (!item) ADD_FAILURE() << "CreateItem(1) gave no appointment";
  return item;
}

std::string RoutineWorld::Text(DateTime value) const {
  return locale.Render(value);
}

// The text depends on the locale: "1/1/4501" for en_US, "01/01/4501" for en_GB.
std::string RoutineWorld::NoneText() const {
  return locale.Render(NoneDate());
}

void GiveProperties(OutlookItem& item, std::span<const NamedType> properties) {
  for (const NamedType& property : properties) {
    // Any type other than olInteger and olDateTime gets the yes value, so a new kind of property
    // in the lists needs its own branch here.
    const Variant value = property.type == olInteger    ? Variant(77)
                          : property.type == olDateTime ? Variant(DateTime::At(2001, 1, 1))
                                                        : Variant(true);
    item.UserProperties()->Add(property.name, property.type)->SetValue(value);
  }
  // Saved once, after the loop, so that the save covers every property added.
  item.Save();
}

exchange::sTask Filled(const exchange::sTask& full,
                       std::initializer_list<std::string_view> fields) {
  // Starts from a default record, so a field that is not named keeps its default. EntryID has no
  // branch below, and naming it is reported as an unknown field.
  exchange::sTask kept;
  for (std::string_view f : fields) {
    if (f == "t_ID")
      kept.t_ID = full.t_ID;
    else if (f == "title")
      kept.title = full.title;
    else if (f == "p_ID")
      kept.p_ID = full.p_ID;
    else if (f == "pt_ID")
      kept.pt_ID = full.pt_ID;
    else if (f == "f_ID")
      kept.f_ID = full.f_ID;
    else if (f == "PC")
      kept.PC = full.PC;
    else if (f == "comm")
      kept.comm = full.comm;
    else if (f == "s_Date")
      kept.s_Date = full.s_Date;
    else if (f == "d_Date")
      kept.d_Date = full.d_Date;
    else if (f == "comp_Date")
      kept.comp_Date = full.comp_Date;
    else if (f == "r_ID")
      kept.r_ID = full.r_ID;
    else if (f == "v_Date")
      kept.v_Date = full.v_Date;
    else if (f == "a_Date")
      kept.a_Date = full.a_Date;
    else if (f == "ft_Date")
      kept.ft_Date = full.ft_Date;
    else if (f == "c_Date")
      kept.c_Date = full.c_Date;
    else if (f == "stat")
      kept.stat = full.stat;
    else if (f == "sen")
      kept.sen = full.sen;
    else if (f == "mod_Time")
      kept.mod_Time = full.mod_Time;
    else
      ADD_FAILURE() << "no record field " << f;
  }
  return kept;
}

std::string DescriptionOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const Error& error) {
    // Only Error is turned into text; an exception of another type passes through to the test.
    return error.Description();
  }
  return "(no error)";
}

::testing::AssertionResult CarriesExactly(OutlookItem& item, std::span<const NamedType> expected) {
  const auto properties = item.UserProperties();
  for (const NamedType& want : expected) {
    const auto property = properties->Find(want.name);
    if (!property) return ::testing::AssertionFailure() << "no user property " << want.name;
    if (property->Type() != want.type) {
      return ::testing::AssertionFailure()
             << want.name << " has type " << property->Type() << ", not " << want.type;
    }
  }
  // The loop proves that every expected property is there; the equal count then rules out extra
  // ones, provided the expected names are distinct.
  if (properties->Count() != static_cast<int>(expected.size())) {
    return ::testing::AssertionFailure()
           << properties->Count() << " user properties, not " << expected.size();
  }
  return ::testing::AssertionSuccess();
}

// The result of Item is used unchecked, unlike that of Find above, so name a property the item
// has.
int PropertyType(OutlookItem& item, std::string_view name) {
  return item.UserProperties()->Item(name)->Type();
}

Variant PropertyValue(OutlookItem& item, std::string_view name) {
  return item.UserProperties()->Item(name)->Value();
}

int RecurrenceOf(OutlookItem& item) {
  // The pattern is requested only from an item that recurs. -1 marks the others because 0 is
  // already a real type, olRecursDaily.
  return item.IsRecurring() ? item.GetRecurrencePattern()->RecurrenceType() : -1;
}

}  // namespace ferrymark::outlook
