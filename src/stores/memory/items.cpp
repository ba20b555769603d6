/*
 * Implements the object-model items, their user properties and their recurrence patterns as thin
 * views over an engine entry. The views hold no item values of their own: getters read the entry's
 * data, and setters go through Changing, which keeps the last saved state for Save to compare
 * with. User property changes also pass through the engine's ChangeUserProperty so that its
 * indexes follow. Views own the engine and the entry, while the entry refers back to its item
 * object only weakly. ObjectFor makes or finds the object for an entry, and EntryOf goes the other
 * way.
 */
#include "stores/memory/items.h"

#include <algorithm>
#include <deque>
#include <optional>
#include <string>

#include "ferrymark/platform/error.h"
#include "stores/memory/conversions.h"

namespace ferrymark::stores::memory {
namespace {

using outlook::AppointmentItem;
using outlook::OutlookItem;
using outlook::RecurrencePattern;
using outlook::TaskItem;
using outlook::UserProperty;
using outlook::UserPropertyList;

using EnginePtr = std::shared_ptr<Store::Engine>;
using EntryPtr = std::shared_ptr<ItemEntry>;

// Gives a position rather than a pointer, since adding a property may move the vector's elements.
std::optional<std::size_t> IndexOfProperty(const ItemData& data, std::string_view name) {
  const auto& properties = data.userProperties;
  const auto found =
      std::find_if(properties.begin(), properties.end(),
                   [&](const UserPropertyData& p) { return SamePropertyName(p.name, name); });
  if (found == properties.end()) return std::nullopt;
  return static_cast<std::size_t>(found - properties.begin());
}

// What every object over one item holds: the engine, for its conversions, and the entry.
class ItemPart {
 public:
  ItemPart(EnginePtr engine, EntryPtr entry)
      : engine_(std::move(engine)), entry_(std::move(entry)) {}

  const EnginePtr& Engine() const { return engine_; }
  const EntryPtr& Entry() const { return entry_; }
  const ItemData& Data() const { return entry_->data; }
  // Const because the view itself stays the same; what changes is the entry it points to. Use Data
  // for reading, as this call may copy the whole item.
  ItemData& Changing() const { return entry_->Changing(); }

 private:
  EnginePtr engine_;
  EntryPtr entry_;
};

// A property answered through the list it was found in, which keeps the item for it.
class UserPropertyObject final : public UserProperty {
 public:
  // Holds the list's ItemPart by reference, so it must not outlive the list. PropertyAt ensures
  // that by sharing the list's ownership.
  UserPropertyObject(const ItemPart& item, std::size_t index) : item_(item), index_(index) {}

  std::string Name() const override { return Property().name; }
  int Type() const override { return Property().type; }
  Variant Value() const override { return Property().value; }
  // The value is converted before anything is touched, so a refused value leaves the property, the
  // indexes and the kept copy alone.
  void SetValue(const Variant& value) override {
    const auto& property = Property();
    Variant converted =
        ToUserPropertyValue(property.name, property.type, value, item_.Engine()->locale);
    // Only the value is assigned inside the change. The name passed as a view into the item's data
    // therefore stays valid while the engine looks at it before and after.
    item_.Engine()->ChangeUserProperty(item_.Entry(), property.name, [&] {
      item_.Changing().userProperties[index_].value = std::move(converted);
    });
  }

 private:
  // Properties are never removed, so the index stays good.
  const UserPropertyData& Property() const { return item_.Data().userProperties[index_]; }
  const ItemPart& item_;
  std::size_t index_;
};

class UserPropertyListObject final : public UserPropertyList,
                                     private ItemPart,
                                     public std::enable_shared_from_this<UserPropertyListObject> {
 public:
  using ItemPart::ItemPart;

  // Returns null for an unknown name, where Item throws.
  std::shared_ptr<UserProperty> Find(std::string_view name) override {
    const auto index = IndexOfProperty(Data(), name);
    return index ? PropertyAt(*index) : nullptr;
  }

  // All checks come before the change, so a refused Add leaves the item as it was. The duplicate
  // test ignores ASCII case: with "Key" present, "KEY" is refused, and the message shows the name
  // as first written.
  std::shared_ptr<UserProperty> Add(std::string_view name, int type) override {
    if (name.empty()) throw Error("UserProperties.Add: a user property needs a name");
    if (!IsUserPropertyType(type)) {
      throw Error("UserProperties.Add: type " + std::to_string(type) + " of \"" +
                  std::string(name) +
                  "\" is not supported; use 20 (whole number), 5 (date) or 6 (yes/no)");
    }
    if (const auto index = IndexOfProperty(Data(), name)) {
      throw Error("UserProperties.Add: " + Describe(Data()) + " already has a user property \"" +
                  Data().userProperties[*index].name + "\"");
    }
    // The engine sees the item without the property before and with its initial value after, so an
    // existing index over this name gains the item under that value.
    Engine()->ChangeUserProperty(Entry(), name, [&] {
      auto& properties = Changing().userProperties;
      // Items the routines write carry seven or eleven: room for eight spares the growth from one.
      if (properties.empty()) properties.reserve(8);
      properties.push_back({std::string(name), type, InitialUserPropertyValue(type)});
    });
    // The new property was pushed to the end, so its index is the count less one.
    return PropertyAt(Data().userProperties.size() - 1);
  }

  std::shared_ptr<UserProperty> Item(std::string_view name) override {
    const auto index = IndexOfProperty(Data(), name);
    if (!index) {
      throw Error("UserProperties: " + Describe(Data()) + " has no user property \"" +
                  std::string(name) + "\"");
    }
    return PropertyAt(*index);
  }

  // Counts from 0: with three properties, 0 to 2 are accepted, and -1 and 3 throw.
  std::shared_ptr<UserProperty> ItemAt(int index) override {
    if (index < 0 || index >= static_cast<int>(Data().userProperties.size())) {
      throw Error(ErrorKind::SubscriptOutOfRange);
    }
    return PropertyAt(static_cast<std::size_t>(index));
  }

  int Count() const override { return static_cast<int>(Data().userProperties.size()); }

 private:
  // The routines find a property for nearly every field they write: the property objects live
  // in the list's own storage and share its ownership instead of each taking an allocation.
  std::shared_ptr<UserProperty> PropertyAt(std::size_t index) {
    // Each object's position in the deque equals its property's index, so gaps are filled up. With
    // two objects made and index 4 asked for, those for 2, 3 and 4 are added.
    const ItemPart& item = *this;
    while (properties_.size() <= index) properties_.emplace_back(item, properties_.size());
    // The pointer leads to the property object but counts as an owner of the list. A caller
    // holding just the property thus keeps the list, the entry and the engine alive.
    return std::shared_ptr<UserProperty>(shared_from_this(), &properties_[index]);
  }

  // A deque never moves what it holds, so the objects handed out stay where they are.
  std::deque<UserPropertyObject> properties_;
};

class RecurrencePatternObject final : public RecurrencePattern, private ItemPart {
 public:
  using ItemPart::ItemPart;

  int RecurrenceType() const override { return Recurrence(); }
  // The type is checked first, then whether the item still recurs; both come before the change.
  void SetRecurrenceType(int type) override {
    const int checked = CheckRecurrenceType(type);
    // Called for its throw alone. Without it, a pattern still held after ClearRecurrencePattern
    // would make the item recur again.
    Recurrence();
    Changing().recurrenceType = checked;
  }

 private:
  // A pattern taken before ClearRecurrencePattern belongs to no recurrence any more.
  int Recurrence() const {
    // Read from the entry each time, so a type set through one pattern object shows in the others.
    const auto& recurrence = Data().recurrenceType;
    if (!recurrence) {
      throw Error("RecurrencePattern: " + Describe(Data()) +
                  " no longer recurs; take its pattern again with GetRecurrencePattern");
    }
    return *recurrence;
  }
};

// The members task items and appointments share, once for both.
template <typename Interface>
class ItemObject : public Interface, public ItemPart {
 public:
  using ItemPart::ItemPart;

  // Made on first request and then kept. The list owns the engine and the entry but not this
  // object, so no cycle arises.
  std::shared_ptr<UserPropertyList> UserProperties() override {
    if (!properties_) properties_ = std::make_shared<UserPropertyListObject>(Engine(), Entry());
    return properties_;
  }
  std::string Subject() const override { return Data().subject; }
  void SetSubject(const std::string& value) override { Changing().subject = value; }
  std::int32_t Importance() const override { return Data().importance; }
  void SetImportance(std::int32_t value) override {
    // In an assignment the right side is evaluated first, so a value out of range throws before
    // Changing copies the item. The other checked setters rely on the same order.
    Changing().importance = CheckRange("Importance", value, 0, 2);
  }
  std::string Body() const override { return Data().body; }
  void SetBody(const std::string& value) override { Changing().body = value; }
  std::int32_t Sensitivity() const override { return Data().sensitivity; }
  void SetSensitivity(std::int32_t value) override {
    Changing().sensitivity = CheckRange("Sensitivity", value, 0, 3);
  }
  bool IsRecurring() const override { return Data().recurrenceType.has_value(); }
  // Asking for the pattern of an item that does not recur makes it recur daily, which is a change
  // the next Save writes. Test IsRecurring first if the item is only to be read.
  std::shared_ptr<RecurrencePattern> GetRecurrencePattern() override {
    if (!Data().recurrenceType) Changing().recurrenceType = outlook::olRecursDaily;
    return std::make_shared<RecurrencePatternObject>(Engine(), Entry());
  }
  // Clearing an item that does not recur may take a copy, but leaves the data equal, so a saved
  // item is not written again for it.
  void ClearRecurrencePattern() override { Changing().recurrenceType.reset(); }
  void Save() override { Engine()->Save(Entry()); }
  DateTime LastModificationTime() const override { return Data().lastModificationTime; }

 protected:
  DateTime ToDate(std::string_view member, const Variant& value) const {
    return ToMemberDate(member, value, Engine()->locale);
  }

 private:
  // A view like every other object over the item, so one is enough.
  std::shared_ptr<UserPropertyList> properties_;
};

// The fields are independent of each other here: setting PercentComplete to 100 alters neither
// Status nor DateCompleted.
class TaskItemObject final : public ItemObject<TaskItem> {
 public:
  using ItemObject::ItemObject;

  std::int32_t PercentComplete() const override { return Data().percentComplete; }
  void SetPercentComplete(std::int32_t value) override {
    Changing().percentComplete = CheckRange("PercentComplete", value, 0, 100);
  }
  DateTime StartDate() const override { return Data().startDate; }
  // Takes a date or a text, as the other date setters do. The none date goes in the same way and
  // stands for no date.
  void SetStartDate(const Variant& value) override {
    Changing().startDate = ToDate("StartDate", value);
  }
  DateTime DueDate() const override { return Data().dueDate; }
  void SetDueDate(const Variant& value) override { Changing().dueDate = ToDate("DueDate", value); }
  DateTime DateCompleted() const override { return Data().dateCompleted; }
  void SetDateCompleted(const Variant& value) override {
    Changing().dateCompleted = ToDate("DateCompleted", value);
  }
  std::int32_t Status() const override { return Data().status; }
  void SetStatus(std::int32_t value) override {
    Changing().status = CheckRange("Status", value, 0, 4);
  }
};

// AllDayEvent is a plain flag: setting it leaves Start, with its time of day, as it is.
class AppointmentItemObject final : public ItemObject<AppointmentItem> {
 public:
  using ItemObject::ItemObject;

  DateTime Start() const override { return Data().start; }
  void SetStart(const Variant& value) override { Changing().start = ToDate("Start", value); }
  bool AllDayEvent() const override { return Data().allDayEvent; }
  void SetAllDayEvent(bool value) override { Changing().allDayEvent = value; }
};

}  // namespace

// While someone holds the item's object, the same one is returned; after that a new one is made,
// and nothing is lost because the values live in the entry. The engine must itself be owned by a
// shared_ptr, or shared_from_this throws.
std::shared_ptr<OutlookItem> Store::Engine::ObjectFor(const std::shared_ptr<ItemEntry>& entry) {
  if (auto object = entry->object.lock()) return object;
  std::shared_ptr<OutlookItem> object;
  if (entry->data.kind == ItemKind::Task) {
    object = std::make_shared<TaskItemObject>(shared_from_this(), entry);
  } else {
    object = std::make_shared<AppointmentItemObject>(shared_from_this(), entry);
  }
  // Kept as a weak pointer: the object owns the entry, so a strong one would keep both alive
  // forever.
  entry->object = object;
  return object;
}

std::shared_ptr<ItemEntry> EntryOf(const Store::Engine& engine, const OutlookItem& item) {
  // A cast across to the second base class, which works because ItemObject inherits ItemPart
  // publicly. It gives null for an item of another implementation; the engine comparison then
  // turns away items of another store of this kind.
  const auto* part = dynamic_cast<const ItemPart*>(&item);
  if (!part || part->Engine().get() != &engine) {
    throw Error("The item does not belong to this store");
  }
  return part->Entry();
}

}  // namespace ferrymark::stores::memory
