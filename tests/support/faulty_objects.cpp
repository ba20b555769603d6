/*
 * Wraps the engine's object model in forwarding objects, so that a test can make a chosen member
 * call fail. A member first asks the shared fault table under its interface and method name and,
 * when nothing is due, passes the call on to the engine's object it holds. Objects that come back
 * are wrapped in turn, from application through namespace, folder and collection to the items,
 * their properties and recurrence patterns, so a caller that starts at the application stays among
 * the wrappers. The wrappers of one store share a FaultyObjects, which carries the faults, the
 * refusals waiting for a commit and the index of item wrappers.
 */
#include "faulty_objects.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ferrymark::testing {
namespace {

using outlook::OutlookItem;
using Objects = std::shared_ptr<FaultyObjects>;

// What every faulty object holds: the shared faults and the engine's object it forwards to.
template <typename Interface>
class Over {
 public:
  Over(Objects objects, std::shared_ptr<Interface> inner)
      : objects_(std::move(objects)), inner_(std::move(inner)) {}

  const std::shared_ptr<Interface>& Inner() const { return inner_; }

 protected:
  // Const so that reading members can ask too; the table is reached through the pointer, so its
  // counts can still change.
  void Check(std::string_view interfaceName, std::string_view member) const {
    objects_->faults.Check(interfaceName, member);
  }
  const Objects& Shared() const { return objects_; }

 private:
  // A share, not a plain pointer: a wrapper that a test still holds keeps the fault table alive.
  Objects objects_;
  std::shared_ptr<Interface> inner_;
};

// As in the other wrappers, the check comes before the engine is touched, so a failed call changes
// nothing there: when a fault on SetValue is due, the old value stays.
class FaultyUserProperty final : public outlook::UserProperty, Over<outlook::UserProperty> {
 public:
  using Over::Over;

  std::string Name() const override {
    Check("UserProperty", "Name");
    return Inner()->Name();
  }
  int Type() const override {
    Check("UserProperty", "Type");
    return Inner()->Type();
  }
  Variant Value() const override {
    Check("UserProperty", "Value");
    return Inner()->Value();
  }
  void SetValue(const Variant& value) override {
    Check("UserProperty", "SetValue");
    Inner()->SetValue(value);
  }
};

class FaultyUserProperties final : public outlook::UserPropertyList,
                                   Over<outlook::UserPropertyList> {
 public:
  using Over::Over;

  std::shared_ptr<outlook::UserProperty> Find(std::string_view name) override {
    Check("UserProperties", "Find");
    return PropertyOver(Inner()->Find(name));
  }
  std::shared_ptr<outlook::UserProperty> Add(std::string_view name, int type) override {
    Check("UserProperties", "Add");
    return PropertyOver(Inner()->Add(name, type));
  }
  std::shared_ptr<outlook::UserProperty> Item(std::string_view name) override {
    Check("UserProperties", "Item");
    return PropertyOver(Inner()->Item(name));
  }
  // A property got by position is the same wrapper as the one got by name, since both go through
  // PropertyOver.
  std::shared_ptr<outlook::UserProperty> ItemAt(int index) override {
    Check("UserProperties", "ItemAt");
    return PropertyOver(Inner()->ItemAt(index));
  }
  int Count() const override {
    Check("UserProperties", "Count");
    return Inner()->Count();
  }

 private:
  // The engine hands out one object per property, and so does this list.
  std::shared_ptr<outlook::UserProperty> PropertyOver(
      const std::shared_ptr<outlook::UserProperty>& inner) {
    // No property stays null, so a caller's test for a missing one works as it does on the engine.
    if (!inner) return nullptr;
    // The first sight of a property makes an empty entry here, which the next line fills through
    // the reference.
    auto& wrapper = properties_[inner.get()];
    if (!wrapper) wrapper = std::make_shared<FaultyUserProperty>(Shared(), inner);
    return wrapper;
  }

  // Strong shares make no cycle here, because a property's wrapper does not refer back to its
  // list. The wrapper also holds the engine's property, so the address used as key cannot pass to
  // another one while the entry stands.
  std::unordered_map<const outlook::UserProperty*, std::shared_ptr<outlook::UserProperty>>
      properties_;
};

class FaultyRecurrencePattern final : public outlook::RecurrencePattern,
                                      Over<outlook::RecurrencePattern> {
 public:
  using Over::Over;

  int RecurrenceType() const override {
    Check("RecurrencePattern", "RecurrenceType");
    return Inner()->RecurrenceType();
  }
  void SetRecurrenceType(int type) override {
    Check("RecurrencePattern", "SetRecurrenceType");
    Inner()->SetRecurrenceType(type);
  }
};

// Lets EngineItem find the engine's item under a faulty one of either kind.
class EngineItemHolder {
 public:
  virtual ~EngineItemHolder() = default;
  // A plain reference: whoever takes it must see that the engine's item stays alive, for instance
  // by keeping the wrapper.
  virtual const OutlookItem& Engine() const = 0;
};

// The members task items and appointments share, once for both; `kName` is the interface the
// faults name ("TaskItem", "AppointmentItem").
template <typename Interface>
class FaultyItem : public Interface, public EngineItemHolder, protected Over<Interface> {
 public:
  // The name is kept as a view and not copied, so it must outlive the item; the derived classes
  // pass string literals, which do.
  FaultyItem(Objects objects, std::shared_ptr<Interface> inner, std::string_view name)
      : Over<Interface>(std::move(objects), std::move(inner)), name_(name) {}

  // Inner comes from a base that depends on the template parameter, so in this class it is found
  // only through this->.
  const OutlookItem& Engine() const override { return *this->Inner(); }

  std::shared_ptr<outlook::UserPropertyList> UserProperties() override {
    Check("UserProperties");
    const auto inner = this->Inner()->UserProperties();
    // The engine is asked on every call, but only its first answer is wrapped; later calls return
    // that same wrapper.
    if (!properties_) properties_ = std::make_shared<FaultyUserProperties>(this->Shared(), inner);
    return properties_;
  }
  std::string Subject() const override {
    Check("Subject");
    return this->Inner()->Subject();
  }
  void SetSubject(const std::string& value) override {
    Check("SetSubject");
    this->Inner()->SetSubject(value);
  }
  std::int32_t Importance() const override {
    Check("Importance");
    return this->Inner()->Importance();
  }
  void SetImportance(std::int32_t value) override {
    Check("SetImportance");
    this->Inner()->SetImportance(value);
  }
  std::string Body() const override {
    Check("Body");
    return this->Inner()->Body();
  }
  void SetBody(const std::string& value) override {
    Check("SetBody");
    this->Inner()->SetBody(value);
  }
  std::int32_t Sensitivity() const override {
    Check("Sensitivity");
    return this->Inner()->Sensitivity();
  }
  void SetSensitivity(std::int32_t value) override {
    Check("SetSensitivity");
    this->Inner()->SetSensitivity(value);
  }
  bool IsRecurring() const override {
    Check("IsRecurring");
    return this->Inner()->IsRecurring();
  }
  std::shared_ptr<outlook::RecurrencePattern> GetRecurrencePattern() override {
    Check("GetRecurrencePattern");
    // Unlike the property list, the pattern gets a new wrapper on every call, so two results
    // cannot be compared by address.
    return std::make_shared<FaultyRecurrencePattern>(this->Shared(),
                                                     this->Inner()->GetRecurrencePattern());
  }
  void ClearRecurrencePattern() override {
    Check("ClearRecurrencePattern");
    this->Inner()->ClearRecurrencePattern();
  }
  void Save() override {
    Check("Save");
    this->Inner()->Save();
  }
  DateTime LastModificationTime() const override {
    Check("LastModificationTime");
    return this->Inner()->LastModificationTime();
  }

 protected:
  // Adds the interface name, so that Check("Save") on a task asks for "TaskItem" and "Save". This
  // overload hides the one in Over, hence the qualified call.
  void Check(std::string_view member) const { Over<Interface>::Check(name_, member); }

 private:
  std::string_view name_;
  // The engine keeps one list per item; so does its wrapper.
  std::shared_ptr<outlook::UserPropertyList> properties_;
};

// The members inherited from FaultyItem are asked under "TaskItem" as well, so a fault on a task's
// Save leaves appointments alone.
class FaultyTaskItem final : public FaultyItem<outlook::TaskItem> {
 public:
  FaultyTaskItem(Objects objects, std::shared_ptr<outlook::TaskItem> inner)
      : FaultyItem(std::move(objects), std::move(inner), "TaskItem") {}

  std::int32_t PercentComplete() const override {
    Check("PercentComplete");
    return Inner()->PercentComplete();
  }
  void SetPercentComplete(std::int32_t value) override {
    Check("SetPercentComplete");
    Inner()->SetPercentComplete(value);
  }
  DateTime StartDate() const override {
    Check("StartDate");
    return Inner()->StartDate();
  }
  // Reading and setting are separate members to the fault table: a fault on SetStartDate leaves
  // StartDate working.
  void SetStartDate(const Variant& value) override {
    Check("SetStartDate");
    Inner()->SetStartDate(value);
  }
  DateTime DueDate() const override {
    Check("DueDate");
    return Inner()->DueDate();
  }
  void SetDueDate(const Variant& value) override {
    Check("SetDueDate");
    Inner()->SetDueDate(value);
  }
  DateTime DateCompleted() const override {
    Check("DateCompleted");
    return Inner()->DateCompleted();
  }
  void SetDateCompleted(const Variant& value) override {
    Check("SetDateCompleted");
    Inner()->SetDateCompleted(value);
  }
  std::int32_t Status() const override {
    Check("Status");
    return Inner()->Status();
  }
  void SetStatus(std::int32_t value) override {
    Check("SetStatus");
    Inner()->SetStatus(value);
  }
};

class FaultyAppointmentItem final : public FaultyItem<outlook::AppointmentItem> {
 public:
  FaultyAppointmentItem(Objects objects, std::shared_ptr<outlook::AppointmentItem> inner)
      : FaultyItem(std::move(objects), std::move(inner), "AppointmentItem") {}

  DateTime Start() const override {
    Check("Start");
    return Inner()->Start();
  }
  void SetStart(const Variant& value) override {
    Check("SetStart");
    Inner()->SetStart(value);
  }
  bool AllDayEvent() const override {
    Check("AllDayEvent");
    return Inner()->AllDayEvent();
  }
  void SetAllDayEvent(bool value) override {
    Check("SetAllDayEvent");
    Inner()->SetAllDayEvent(value);
  }
};

// Keeps no position of its own. A GetNext that fails here has not reached the engine's collection,
// so the next call gives the item the failed one would have given.
class FaultyItems final : public outlook::ItemCollection, Over<outlook::ItemCollection> {
 public:
  using Over::Over;

  std::shared_ptr<OutlookItem> GetFirst() override {
    Check("Items", "GetFirst");
    // ItemOver passes null through, so a loop over the items ends as it would on the engine's
    // collection.
    return Shared()->ItemOver(Inner()->GetFirst());
  }
  std::shared_ptr<OutlookItem> GetNext() override {
    Check("Items", "GetNext");
    return Shared()->ItemOver(Inner()->GetNext());
  }
  std::int32_t Count() const override {
    Check("Items", "Count");
    return Inner()->Count();
  }
  bool SupportsIndexedLookup() const override {
    Check("Items", "SupportsIndexedLookup");
    return Inner()->SupportsIndexedLookup();
  }
  std::shared_ptr<OutlookItem> FindFirstByWholeValue(std::string_view propertyName,
                                                     double key) override {
    Check("Items", "FindFirstByWholeValue");
    return Shared()->ItemOver(Inner()->FindFirstByWholeValue(propertyName, key));
  }
};

class FaultyFolder final : public outlook::Folder, Over<outlook::Folder> {
 public:
  using Over::Over;

  std::shared_ptr<outlook::ItemCollection> Items() override {
    Check("Folder", "Items");
    // The collection's wrapper is new on each call, yet the items in it keep their identity,
    // because the index of item wrappers belongs to the shared objects and not to the collection.
    return std::make_shared<FaultyItems>(Shared(), Inner()->Items());
  }
};

class FaultyNamespace final : public outlook::Namespace, Over<outlook::Namespace> {
 public:
  using Over::Over;

  void Logon() override {
    Check("Namespace", "Logon");
    Inner()->Logon();
  }
  void Logoff() override {
    Check("Namespace", "Logoff");
    Inner()->Logoff();
  }
  void CommitSaves() override {
    Check("Namespace", "CommitSaves");
    // The engine commits before the refusals are looked at. If the check or this commit throws,
    // the refusals stay for a later commit.
    Inner()->CommitSaves();
    if (!Shared()->refusedAtCommit.empty()) {
      // The exchange empties the list as it is thrown: with two refusals waiting, this commit
      // reports both and the next one neither.
      throw outlook::SavesRefused(std::exchange(Shared()->refusedAtCommit, {}));
    }
  }
  std::shared_ptr<outlook::Folder> GetDefaultFolder(int folderType) override {
    Check("Namespace", "GetDefaultFolder");
    return std::make_shared<FaultyFolder>(Shared(), Inner()->GetDefaultFolder(folderType));
  }
};

class FaultyApplication final : public outlook::Application, Over<outlook::Application> {
 public:
  using Over::Over;

  std::shared_ptr<outlook::Namespace> GetNamespace(std::string_view type) override {
    Check("Application", "GetNamespace");
    return NamespaceOver(Inner()->GetNamespace(type));
  }
  std::shared_ptr<outlook::Namespace> Session() override {
    Check("Application", "Session");
    return NamespaceOver(Inner()->Session());
  }
  std::shared_ptr<OutlookItem> CreateItem(int itemType) override {
    Check("Application", "CreateItem");
    // A created item enters the same index as found ones, so if the engine later hands out that
    // object from a folder, the caller gets the wrapper it already holds.
    return Shared()->ItemOver(Inner()->CreateItem(itemType));
  }

 private:
  // The engine has one namespace; so has its application's wrapper.
  std::shared_ptr<outlook::Namespace> NamespaceOver(std::shared_ptr<outlook::Namespace> inner) {
    // Tested before the kept wrapper, so that when the engine gives no namespace the caller gets
    // none, even if an earlier call made a wrapper.
    if (!inner) return nullptr;
    if (!namespace_) namespace_ = std::make_shared<FaultyNamespace>(Shared(), std::move(inner));
    return namespace_;
  }

  std::shared_ptr<outlook::Namespace> namespace_;
};

}  // namespace

// Needs a FaultyObjects that a shared_ptr already owns; otherwise shared_from_this throws. A
// second call would make another application with a namespace wrapper of its own.
std::shared_ptr<outlook::Application> FaultyObjects::ApplicationOver(
    std::shared_ptr<outlook::Application> engineApplication) {
  return std::make_shared<FaultyApplication>(shared_from_this(), std::move(engineApplication));
}

std::shared_ptr<OutlookItem> FaultyObjects::ItemOver(std::shared_ptr<OutlookItem> engineItem) {
  if (!engineItem) return nullptr;
  // A new item gets an empty entry, and locking it fails just as it does for a wrapper that is
  // gone, so both cases end in a new wrapper in the same slot.
  std::weak_ptr<OutlookItem>& known = items_[engineItem.get()];
  if (auto wrapper = known.lock()) return wrapper;
  std::shared_ptr<OutlookItem> wrapper;
  // The kind is told by the interface the engine's object implements. Whatever is not a task is
  // taken for an appointment, so a third kind would need its own branch.
  if (auto task = std::dynamic_pointer_cast<outlook::TaskItem>(engineItem)) {
    wrapper = std::make_shared<FaultyTaskItem>(shared_from_this(), std::move(task));
  } else {
    wrapper = std::make_shared<FaultyAppointmentItem>(
        shared_from_this(), std::dynamic_pointer_cast<outlook::AppointmentItem>(engineItem));
  }
  // Only a weak reference is kept: the wrapper holds a share of this object, and a strong one
  // would close a cycle that never frees either.
  known = wrapper;
  return wrapper;
}

const OutlookItem& FaultyObjects::EngineItem(const OutlookItem& item) {
  // EngineItemHolder is no relative of OutlookItem, so the cast goes by the object's real type and
  // gives null for an item that is not faulty.
  if (const auto* holder = dynamic_cast<const EngineItemHolder*>(&item)) return holder->Engine();
  return item;
}

}  // namespace ferrymark::testing
