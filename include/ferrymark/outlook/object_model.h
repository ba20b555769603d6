#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ferrymark/platform/date_time.h"
#include "ferrymark/platform/error.h"
#include "ferrymark/platform/object.h"
#include "ferrymark/platform/variant.h"

// The groupware object model as the control drives it. Every call may fail with a
// ferrymark::Error carrying the store's description.
namespace ferrymark::outlook {

// GetDefaultFolder codes.
inline constexpr int olFolderCalendar = 9;
inline constexpr int olFolderTasks = 13;
// CreateItem codes.
inline constexpr int olAppointmentItem = 1;
inline constexpr int olTaskItem = 3;
// User property types.
inline constexpr int olInteger = 20;
inline constexpr int olDateTime = 5;
inline constexpr int olYesNo = 6;
// Recurrence types.
inline constexpr int olRecursDaily = 0;
inline constexpr int olRecursWeekly = 1;
inline constexpr int olRecursMonthly = 2;
inline constexpr int olRecursMonthNth = 3;
inline constexpr int olRecursYearly = 5;
inline constexpr int olRecursYearNth = 6;

class UserProperty {
 public:
  virtual ~UserProperty() = default;
  virtual std::string Name() const = 0;
  virtual int Type() const = 0;
  virtual Variant Value() const = 0;
  // Converts the value to the property's type; fails when it cannot, leaving the old value.
  virtual void SetValue(const Variant& value) = 0;
};

class UserPropertyList {
 public:
  virtual ~UserPropertyList() = default;
  // The property of that name (not case-sensitive), or nullptr.
  virtual std::shared_ptr<UserProperty> Find(std::string_view name) = 0;
  // A new property; fails when the name exists or the type is not 20, 5 or 6.
  virtual std::shared_ptr<UserProperty> Add(std::string_view name, int type) = 0;
  // Indexing by name; fails when the item has no such property.
  virtual std::shared_ptr<UserProperty> Item(std::string_view name) = 0;
  // Indexing by position, from 0 in the order the properties were added; "Subscript out of
  // range" outside 0..Count()-1.
  virtual std::shared_ptr<UserProperty> ItemAt(int index) = 0;
  virtual int Count() const = 0;
};

class RecurrencePattern {
 public:
  virtual ~RecurrencePattern() = default;
  virtual int RecurrenceType() const = 0;
  virtual void SetRecurrenceType(int type) = 0;
};

// What task items and appointments share.
class OutlookItem : public Object {
 public:
  virtual std::shared_ptr<UserPropertyList> UserProperties() = 0;
  virtual std::string Subject() const = 0;
  virtual void SetSubject(const std::string& value) = 0;
  virtual std::int32_t Importance() const = 0;
  virtual void SetImportance(std::int32_t value) = 0;
  virtual std::string Body() const = 0;
  virtual void SetBody(const std::string& value) = 0;
  virtual std::int32_t Sensitivity() const = 0;
  virtual void SetSensitivity(std::int32_t value) = 0;
  virtual bool IsRecurring() const = 0;
  // The item's pattern, created when it has none (the item then recurs).
  virtual std::shared_ptr<RecurrencePattern> GetRecurrencePattern() = 0;
  virtual void ClearRecurrencePattern() = 0;
  // Stores the changes and renews LastModificationTime.
  virtual void Save() = 0;
  virtual DateTime LastModificationTime() const = 0;
};

// Date members take a date or a text; a text that is no date fails.
class TaskItem : public OutlookItem {
 public:
  virtual std::int32_t PercentComplete() const = 0;
  virtual void SetPercentComplete(std::int32_t value) = 0;
  virtual DateTime StartDate() const = 0;
  virtual void SetStartDate(const Variant& value) = 0;
  virtual DateTime DueDate() const = 0;
  virtual void SetDueDate(const Variant& value) = 0;
  virtual DateTime DateCompleted() const = 0;
  virtual void SetDateCompleted(const Variant& value) = 0;
  virtual std::int32_t Status() const = 0;
  virtual void SetStatus(std::int32_t value) = 0;
};

class AppointmentItem : public OutlookItem {
 public:
  virtual DateTime Start() const = 0;
  virtual void SetStart(const Variant& value) = 0;
  virtual bool AllDayEvent() const = 0;
  virtual void SetAllDayEvent(bool value) = 0;
};

// A folder's items, enumerable from the first. Live: items saved into the folder after the
// collection was taken are enumerated too.
class ItemCollection {
 public:
  virtual ~ItemCollection() = default;
  virtual std::shared_ptr<OutlookItem> GetFirst() = 0;
  // nullptr after the last item.
  virtual std::shared_ptr<OutlookItem> GetNext() = 0;
  virtual std::int32_t Count() const = 0;

  // Whether FindFirstByWholeValue is offered. A collection that cannot answer it without
  // visiting its items says no, and callers visit the items themselves.
  virtual bool SupportsIndexedLookup() const { return false; }
  // The first item in the collection's order that has a user property of that name (not
  // case-sensitive) whose value rounded down equals the key, or nullptr: what the client's
  // filtered Find on a folder's items answers. A key with a fraction matches nothing. Only items
  // in the folder count, so never an item that was never saved. The value compared is the one
  // a visit of the items reads: the client's Find reads the stored value, and so does its visit
  // once nobody holds the item changed, which is how a pass always looks; our stores keep one
  // value per item, changed or not, and their visit and their lookup must agree on it. Leaves
  // the position of GetFirst/GetNext alone.
  virtual std::shared_ptr<OutlookItem> FindFirstByWholeValue(std::string_view propertyName,
                                                             double key) {
    (void)propertyName, (void)key;
    throw Error(
        "This store's item collections offer no lookup by a property's value; visit "
        "the items with GetFirst and GetNext instead");
  }
};

class Folder {
 public:
  virtual ~Folder() = default;
  virtual std::shared_ptr<ItemCollection> Items() = 0;
};

class Namespace {
 public:
  virtual ~Namespace() = default;
  virtual void Logon() = 0;
  virtual void Logoff() = 0;
  virtual std::shared_ptr<Folder> GetDefaultFolder(int folderType) = 0;
  // Makes every save of the session durable in the store before the pass tells its host it is
  // done. The client and a server hold each save as it is made, so there is nothing left to do;
  // a store that gathers its writes puts them in place here. A failure leaves what could not be
  // put in place pending, for another try; saves the store refused one by one are thrown as
  // SavesRefused, and are not tried again.
  virtual void CommitSaves() {}
};

// Saves that CommitSaves could not put in place, each a failure of its own item's save; every
// other save is in place. Each names the host task its item is linked to (its CVTaskID), so that
// the pass hands none of those tasks back as the store's.
class SavesRefused : public Error {
 public:
  struct Refusal {
    std::optional<std::int64_t> task;
    std::string description;  // "Cannot save task item ...: ..."
  };
  explicit SavesRefused(std::vector<Refusal> refusals);
  const std::vector<Refusal>& Refusals() const { return refusals_; }

 private:
  std::vector<Refusal> refusals_;
};

class Application : public Object {
 public:
  // The namespace of that type, or nullptr.
  virtual std::shared_ptr<Namespace> GetNamespace(std::string_view type) = 0;
  virtual std::shared_ptr<Namespace> Session() = 0;
  // A new item, stored only by its Save.
  virtual std::shared_ptr<OutlookItem> CreateItem(int itemType) = 0;
};

}  // namespace ferrymark::outlook
