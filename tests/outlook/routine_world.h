#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <memory>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "faulty_store.h"
#include "ferrymark/exchange/task_record.h"
#include "ferrymark/outlook/item_routines.h"
#include "ferrymark/outlook/object_model.h"
#include "ferrymark/platform/clock.h"
#include "ferrymark/platform/locale.h"
#include "ferrymark/platform/variant.h"

namespace ferrymark::exchange {
void PrintTo(const sTask& record, std::ostream* out);
}  // namespace ferrymark::exchange

namespace ferrymark::outlook {

// Moves on one second each time it is asked, so that items saved one after the other carry
// different modification times.
class TickingClock final : public Clock {
 public:
  explicit TickingClock(DateTime start) : next_(start) {}
  DateTime Now() const override;

 private:
  mutable DateTime next_;
};

// A memory store, faults injectable, and the routines over it. The routines' "now" stands still at
// 10 March 2008, 2:30 PM; the store's clock ticks, from 12 March 2008, 9 AM.
struct RoutineWorld {
  explicit RoutineWorld(std::string_view localeName = "en_US");

  FixedClock clock{DateTime::At(2008, 3, 10, 14, 30)};
  TickingClock storeClock{DateTime::At(2008, 3, 12, 9, 0)};
  Locale locale;
  ferrymark::testing::FaultyStore store;
  ItemRoutines routines;

  std::shared_ptr<TaskItem> NewTask();
  std::shared_ptr<AppointmentItem> NewAppointment();
  // The locale's text of a date, as the routines put it into a record.
  std::string Text(DateTime value) const;
  std::string NoneText() const;
  bool Saved(const OutlookItem& item) const { return store.SaveSequence(item) != 0; }
};

struct NamedType {
  std::string_view name;
  int type;
};
inline constexpr NamedType kTaskItemProperties[] = {
    {"CVTaskID", 20},      {"CVTaskParentID", 20},  {"CVTaskFolderID", 20}, {"CVViewedDate", 5},
    {"CVAssignedDate", 5}, {"CVFirmTargetDate", 6}, {"CVCreatedDate", 5}};
inline constexpr NamedType kAppointmentProperties[] = {
    {"CVTaskID", 20},          {"CVTaskParentID", 20}, {"CVTaskFolderID", 20},
    {"CVPercentComplete", 20}, {"CVStartDate", 5},     {"CVDateCompleted", 5},
    {"CVViewedDate", 5},       {"CVAssignedDate", 5},  {"CVFirmTargetDate", 6},
    {"CVCreatedDate", 5},      {"CVTaskStatus", 20}};

// Host recurrence texts and what they give where the routine's date condition holds.
struct RecurrenceCase {
  const char* text;
  int type;  // the pattern's type; -1: the item does not recur
  std::int16_t rId;
};
inline constexpr RecurrenceCase kHostRecurrences[] = {
    {"0", -1, -1},
    {"1", olRecursDaily, 1},
    {"2", olRecursWeekly, 2},
    {"3", olRecursMonthly, 3},
    {"4", olRecursYearly, 4},
    {"5", -1, -1},
    {"6", -1, -1},
    {"7", -1, -1},
    {"", -1, -1},
    {"-1", -1, -1},
    {"2.9", olRecursWeekly, 2},
};

// Every linking property of the list added with a value of its type (77, 1 January 2001, yes),
// and the item saved: an item linked before, for the routines' find branch.
void GiveProperties(OutlookItem& item, std::span<const NamedType> properties);

// The record as a routine leaves it when it stops after filling the named fields.
exchange::sTask Filled(const exchange::sTask& full, std::initializer_list<std::string_view> fields);

// The description of the ferrymark::Error the action throws, or "(no error)".
std::string DescriptionOf(const std::function<void()>& action);

// The item carries these user properties with these types, and no other.
::testing::AssertionResult CarriesExactly(OutlookItem& item, std::span<const NamedType> expected);
int PropertyType(OutlookItem& item, std::string_view name);
Variant PropertyValue(OutlookItem& item, std::string_view name);
// The recurrence type, or -1 when the item does not recur.
int RecurrenceOf(OutlookItem& item);

}  // namespace ferrymark::outlook
