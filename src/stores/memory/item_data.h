#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ferrymark/outlook/linked_properties.h"
#include "ferrymark/platform/date_time.h"
#include "ferrymark/platform/variant.h"

// What the store keeps of an item, as plain values: everything a persistent store has to write
// and read back. The object-model classes are views onto these.
namespace ferrymark::stores::memory {

enum class ItemKind { Task, Appointment };

struct UserPropertyData {
  std::string name;
  int type = outlook::olInteger;
  // Always of the type's kind: Long for olInteger, Date for olDateTime, Boolean for olYesNo.
  Variant value;

  bool operator==(const UserPropertyData&) const = default;
};

// One struct for both kinds: a task item leaves the appointment fields alone and the reverse.
struct ItemData {
  ItemKind kind = ItemKind::Task;
  std::string subject;
  std::string body;
  std::int32_t importance = 1;  // normal
  std::int32_t sensitivity = 0;
  std::optional<int> recurrenceType;             // set while the item recurs
  std::vector<UserPropertyData> userProperties;  // in the order they were added
  DateTime creationTime;
  DateTime lastModificationTime;

  // Task items.
  std::int32_t percentComplete = 0;
  DateTime startDate = outlook::NoneDate();
  DateTime dueDate = outlook::NoneDate();
  DateTime dateCompleted = outlook::NoneDate();
  std::int32_t status = 0;  // not started

  // Appointments.
  DateTime start = outlook::NoneDate();
  bool allDayEvent = false;

  bool operator==(const ItemData&) const = default;
};

}  // namespace ferrymark::stores::memory
