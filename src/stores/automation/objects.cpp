#include "stores/automation/objects.h"

#include <cmath>
#include <optional>
#include <string>

#include "com/errors.h"
#include "ferrymark/outlook/linked_properties.h"
#include "ferrymark/platform/error.h"
#include "stores/automation/busy_client.h"

namespace ferrymark::stores::automation {

using com::BoolArgument;
using com::BoolOf;
using com::ComRef;
using com::ComVariant;
using com::DateOf;
using com::Dispatched;
using com::DispatchOf;
using com::FailedCall;
using com::FromComVariant;
using com::LongArgument;
using com::LongOf;
using com::TextArgument;
using com::TextOf;
using com::ThrowFailedCall;
using com::ToComVariant;
namespace {

using outlook::OutlookItem;

// The codes a read refused by the client's object model guard fails with: access denied, the
// operation aborted, and the "application-defined or object-defined error" that automation
// callers are shown.
bool IsGuardRefusal(HRESULT code) {
  return code == E_ACCESSDENIED || code == E_ABORT ||
         code == MAKE_HRESULT(SEVERITY_ERROR, FACILITY_CONTROL, 287);
}

std::string GuardRefusalDescription(Interface kind, std::string_view member, std::string_view what,
                                    const std::string& clientWords) {
  const std::string item = kind == Interface::TaskItem ? "a task item" : "an appointment";
  return "Outlook refused to let Ferrymark read the " + std::string(what) + " (" +
         std::string(member) + ") of " + item +
         ": its object model guard asked whether to allow the access and was answered no, or "
         "its policy refuses programs that access. Allow the access when Outlook asks, or have "
         "an administrator allow programmatic access (Outlook's Trust Center, Programmatic "
         "Access, or the group policy for the object model guard). Outlook said: " +
         clientWords;
}

// What every object of the model holds: its dispatch interface, which is how a Variant holding
// it crosses back to the client.
class DispatchPart : public Dispatched {
 public:
  explicit DispatchPart(Dispatch dispatch) : dispatch_(std::move(dispatch)) {}
  IDispatch* DispatchPointer() const override { return dispatch_.Raw(); }

 protected:
  const Dispatch& Client() const { return dispatch_; }
  // The same connection, another object of the client.
  Dispatch Other(Interface kind, ComRef<IDispatch> dispatch) const {
    return Dispatch(dispatch_.GetConnection(), kind, std::move(dispatch));
  }

 private:
  Dispatch dispatch_;
};

// A date text of the pass as a date, read by the pass's own locale: handed over as text, it would
// be read by the client's user's locale and formats, and where those differ day and month swap.
Variant DateForClient(const Dispatch& client, std::string_view member, const Variant& value) {
  const std::string* text = value.AsText();
  if (!text) return value;
  const Locale& locale = client.GetConnection()->DateLocale();
  if (auto date = locale.Parse(*text)) return Variant(*date);
  throw Error(ErrorKind::TypeMismatch, "\"" + *text + "\" is not a date in the locale " +
                                           locale.Name() + ", so " +
                                           std::string(NameOf(client.Kind())) + "." +
                                           std::string(member) + " cannot take it");
}

class UserPropertyObject final : public outlook::UserProperty, public DispatchPart {
 public:
  UserPropertyObject(Dispatch dispatch, std::optional<int> type = std::nullopt)
      : DispatchPart(std::move(dispatch)), type_(type) {}

  std::string Name() const override { return TextOf(Client().Get("Name").Get()); }
  int Type() const override {
    if (!type_) type_ = LongOf(Client().Get("Type").Get());
    return *type_;
  }
  Variant Value() const override { return FromComVariant(Client().Get("Value").Get()); }
  // Only a text for a date property is converted here; a text property keeps its text.
  void SetValue(const Variant& value) override {
    const bool dateText = value.AsText() && Type() == outlook::olDateTime;
    Client().Put("Value", ToComVariant(dateText ? DateForClient(Client(), "Value", value) : value));
  }

 private:
  mutable std::optional<int> type_;  // a property's type never changes
};

class UserPropertiesObject final : public outlook::UserPropertyList, public DispatchPart {
 public:
  using DispatchPart::DispatchPart;

  std::shared_ptr<outlook::UserProperty> Find(std::string_view name) override {
    return PropertyOf(Client().Get("Find", {TextArgument(name)}));
  }
  std::shared_ptr<outlook::UserProperty> Add(std::string_view name, int type) override {
    return Required(
        PropertyOf(Client().Get("Add", {TextArgument(name), LongArgument(type)}), type));
  }
  std::shared_ptr<outlook::UserProperty> Item(std::string_view name) override {
    return Required(PropertyOf(Client().Get("Item", {TextArgument(name)})));
  }
  // The client counts from 1.
  std::shared_ptr<outlook::UserProperty> ItemAt(int index) override {
    if (index < 0) throw Error(ErrorKind::SubscriptOutOfRange);
    return Required(PropertyOf(Client().Get("Item", {LongArgument(index + 1)})));
  }
  int Count() const override { return LongOf(Client().Get("Count").Get()); }

 private:
  std::shared_ptr<outlook::UserProperty> PropertyOf(const ComVariant& value,
                                                    std::optional<int> type = std::nullopt) const {
    ComRef<IDispatch> property = DispatchOf(value.Get());
    if (!property) return nullptr;
    return std::make_shared<UserPropertyObject>(Other(Interface::UserProperty, property), type);
  }
  static std::shared_ptr<outlook::UserProperty> Required(
      std::shared_ptr<outlook::UserProperty> property) {
    if (!property) throw Error(ErrorKind::ObjectRequired);
    return property;
  }
};

class RecurrencePatternObject final : public outlook::RecurrencePattern, public DispatchPart {
 public:
  using DispatchPart::DispatchPart;

  int RecurrenceType() const override { return LongOf(Client().Get("RecurrenceType").Get()); }
  void SetRecurrenceType(int type) override { Client().Put("RecurrenceType", LongArgument(type)); }
};

// The members task items and appointments share, once for both.
template <typename Model>
class ItemObject : public Model, public DispatchPart {
 public:
  ItemObject(Dispatch dispatch, std::shared_ptr<WriteCounts> writes, bool created)
      : DispatchPart(std::move(dispatch)), writes_(std::move(writes)), unsaved_(created) {}

  // The collection is live in the client, so one object of it serves every later call.
  std::shared_ptr<outlook::UserPropertyList> UserProperties() override {
    if (!properties_) {
      properties_ = std::make_shared<UserPropertiesObject>(
          Other(Interface::UserProperties, Required(Client().Get("UserProperties"))));
    }
    return properties_;
  }
  std::string Subject() const override { return Text("Subject"); }
  void SetSubject(const std::string& value) override {
    Client().Put("Subject", TextArgument(value));
  }
  std::int32_t Importance() const override { return Long("Importance"); }
  void SetImportance(std::int32_t value) override {
    Client().Put("Importance", LongArgument(value));
  }
  std::string Body() const override { return GuardedText("Body", "notes"); }
  void SetBody(const std::string& value) override { Client().Put("Body", TextArgument(value)); }
  std::int32_t Sensitivity() const override { return Long("Sensitivity"); }
  void SetSensitivity(std::int32_t value) override {
    Client().Put("Sensitivity", LongArgument(value));
  }
  bool IsRecurring() const override { return BoolOf(Client().Get("IsRecurring").Get()); }
  std::shared_ptr<outlook::RecurrencePattern> GetRecurrencePattern() override {
    return std::make_shared<RecurrencePatternObject>(
        Other(Interface::RecurrencePattern, Required(Client().Get("GetRecurrencePattern"))));
  }
  void ClearRecurrencePattern() override { Client().Get("ClearRecurrencePattern"); }
  // An item that holds no change is not saved again: a Save would still renew its time and
  // reach the user's server for nothing. The client's Saved says whether it holds one.
  void Save() override {
    const bool taskItem = Client().Kind() == Interface::TaskItem;
    if (!unsaved_ && BoolOf(Client().Get("Saved").Get())) {
      writes_->CountUnchanged(taskItem);
      return;
    }
    Client().Get("Save");
    writes_->Count(taskItem, unsaved_);
    unsaved_ = false;
  }
  DateTime LastModificationTime() const override { return Date("LastModificationTime"); }

 protected:
  std::string Text(std::string_view name) const { return TextOf(Client().Get(name).Get()); }
  std::int32_t Long(std::string_view name) const { return LongOf(Client().Get(name).Get()); }
  DateTime Date(std::string_view name) const { return DateOf(Client().Get(name).Get()); }
  // A date member takes a date; a text goes over as the date the pass's locale reads in it.
  void PutDate(std::string_view name, const Variant& value) {
    Client().Put(name, ToComVariant(DateForClient(Client(), name, value)));
  }
  // A member the client's object model guard protects: with a policy that warns, the user is
  // asked; refused, the read fails, and the person at the prompt learns why and what allows it.
  std::string GuardedText(std::string_view name, std::string_view what) const {
    try {
      return Text(name);
    } catch (const FailedCall& failure) {
      if (!IsGuardRefusal(failure.Code())) throw;
      throw Error(GuardRefusalDescription(Client().Kind(), name, what, failure.Description()));
    }
  }
  static ComRef<IDispatch> Required(const ComVariant& value) {
    ComRef<IDispatch> object = DispatchOf(value.Get());
    if (!object) throw Error(ErrorKind::ObjectRequired);
    return object;
  }

 private:
  std::shared_ptr<WriteCounts> writes_;
  bool unsaved_;  // made by CreateItem and not saved since
  std::shared_ptr<outlook::UserPropertyList> properties_;
};

class TaskItemObject final : public ItemObject<outlook::TaskItem> {
 public:
  using ItemObject::ItemObject;

  std::int32_t PercentComplete() const override { return Long("PercentComplete"); }
  void SetPercentComplete(std::int32_t value) override {
    Client().Put("PercentComplete", LongArgument(value));
  }
  DateTime StartDate() const override { return Date("StartDate"); }
  void SetStartDate(const Variant& value) override { PutDate("StartDate", value); }
  DateTime DueDate() const override { return Date("DueDate"); }
  void SetDueDate(const Variant& value) override { PutDate("DueDate", value); }
  DateTime DateCompleted() const override { return Date("DateCompleted"); }
  void SetDateCompleted(const Variant& value) override { PutDate("DateCompleted", value); }
  std::int32_t Status() const override { return Long("Status"); }
  void SetStatus(std::int32_t value) override { Client().Put("Status", LongArgument(value)); }
};

class AppointmentItemObject final : public ItemObject<outlook::AppointmentItem> {
 public:
  using ItemObject::ItemObject;

  DateTime Start() const override { return Date("Start"); }
  void SetStart(const Variant& value) override { PutDate("Start", value); }
  bool AllDayEvent() const override { return BoolOf(Client().Get("AllDayEvent").Get()); }
  void SetAllDayEvent(bool value) override { Client().Put("AllDayEvent", BoolArgument(value)); }
};

enum class ItemKind { Task, Appointment };

std::shared_ptr<OutlookItem> ItemOver(const std::shared_ptr<Connection>& connection,
                                      ComRef<IDispatch> item, ItemKind kind,
                                      const std::shared_ptr<WriteCounts>& writes, bool created) {
  if (kind == ItemKind::Task) {
    return std::make_shared<TaskItemObject>(
        Dispatch(connection, Interface::TaskItem, std::move(item)), writes, created);
  }
  return std::make_shared<AppointmentItemObject>(
      Dispatch(connection, Interface::AppointmentItem, std::move(item)), writes, created);
}

// A folder's items, visited through the collection's enumerator. The client promises neither
// that an enumerator starts again on Reset nor that it meets items saved after it was taken, so
// every GetFirst takes a new one: each scan meets every item saved before it started.
class ItemsObject final : public outlook::ItemCollection, public DispatchPart {
 public:
  ItemsObject(Dispatch dispatch, Dispatch folder, ItemKind kind,
              std::shared_ptr<WriteCounts> writes)
      : DispatchPart(std::move(dispatch)),
        folder_(std::move(folder)),
        kind_(kind),
        writes_(std::move(writes)) {}

  // The client's own search answers where the folder defines the field, which UserProperties.Add
  // does for the items of its folder; elsewhere Find refuses the condition, and the pass visits
  // the items. Against a client on a remote server a visit of every item per task takes minutes
  // to hours, a search one call.
  bool SupportsIndexedLookup() const override {
    if (!linkFieldDefined_) linkFieldDefined_ = FolderDefines(outlook::prop::CVTaskID);
    return linkFieldDefined_;
  }
  std::shared_ptr<OutlookItem> FindFirstByWholeValue(std::string_view propertyName,
                                                     double key) override {
    // A stored whole number equals the key only where the key is whole itself.
    if (!(std::floor(key) == key) || std::fabs(key) > kLargestExactWhole) return nullptr;
    const std::string filter =
        "[" + std::string(propertyName) + "] = " + std::to_string(static_cast<long long>(key));
    ComRef<IDispatch> item = DispatchOf(Client().Get("Find", {TextArgument(filter)}).Get());
    if (!item) return nullptr;
    return ItemOver(Client().GetConnection(), std::move(item), kind_, writes_, false);
  }

  std::shared_ptr<OutlookItem> GetFirst() override {
    Enumerate();
    return Next();
  }
  std::shared_ptr<OutlookItem> GetNext() override {
    if (!enumerator_) Enumerate();
    return Next();
  }
  std::int32_t Count() const override { return LongOf(Client().Get("Count").Get()); }

 private:
  // Every collection answers _NewEnum under DISPID_NEWENUM, whatever its name table says.
  void Enumerate() {
    const ComVariant value = Client().GetById(DISPID_NEWENUM, "_NewEnum");
    ComRef<IUnknown> unknown;
    if (value.Get().vt == VT_UNKNOWN || value.Get().vt == VT_DISPATCH) {
      unknown = ComRef<IUnknown>::Share(value.Get().punkVal);
    }
    if (!unknown) throw Error("Items._NewEnum: the client gave no enumerator");
    const HRESULT result =
        unknown->QueryInterface(IID_IEnumVARIANT, reinterpret_cast<void**>(enumerator_.Receive()));
    if (FAILED(result)) ThrowFailedCall("Items._NewEnum", result);
  }
  // One item at a time: the pass stops at the first that fits, and every item fetched ahead
  // would cross to this side for nothing.
  std::shared_ptr<OutlookItem> Next() {
    ComVariant item;
    ULONG fetched = 0;
    constexpr std::string_view kCall = "Items enumerator Next";
    const HRESULT result = CallPatiently(kCall, Client().GetConnection()->BusyPatience(), [&] {
      return enumerator_->Next(1, item.Receive(), &fetched);
    });
    if (FAILED(result)) ThrowFailedCall(kCall, result);
    if (result != S_OK || fetched == 0) return nullptr;
    ComRef<IDispatch> dispatch = DispatchOf(item.Get());
    if (!dispatch) throw Error("Items: the client's enumerator gave an item that is no object");
    return ItemOver(Client().GetConnection(), std::move(dispatch), kind_, writes_, false);
  }

  // A client older than folder fields (before Outlook 2007) has no UserDefinedProperties.
  bool FolderDefines(std::string_view field) const {
    ComRef<IDispatch> fields;
    try {
      fields = DispatchOf(folder_.Get("UserDefinedProperties").Get());
    } catch (const FailedCall& failure) {
      if (failure.Code() == DISP_E_MEMBERNOTFOUND || failure.Code() == DISP_E_UNKNOWNNAME) {
        return false;
      }
      throw;
    }
    if (!fields) return false;
    const Dispatch defined(folder_.GetConnection(), Interface::UserDefinedProperties, fields);
    return static_cast<bool>(DispatchOf(defined.Get("Find", {TextArgument(field)}).Get()));
  }

  static constexpr double kLargestExactWhole = 9007199254740992.0;  // 2^53

  Dispatch folder_;
  ItemKind kind_;
  std::shared_ptr<WriteCounts> writes_;
  ComRef<IEnumVARIANT> enumerator_;
  mutable bool linkFieldDefined_ = false;  // once defined, a folder's field stays
};

class FolderObject final : public outlook::Folder, public DispatchPart {
 public:
  FolderObject(Dispatch dispatch, ItemKind kind, std::shared_ptr<WriteCounts> writes)
      : DispatchPart(std::move(dispatch)), kind_(kind), writes_(std::move(writes)) {}

  std::shared_ptr<outlook::ItemCollection> Items() override {
    ComRef<IDispatch> items = DispatchOf(Client().Get("Items").Get());
    if (!items) throw Error(ErrorKind::ObjectRequired);
    return std::make_shared<ItemsObject>(Other(Interface::Items, std::move(items)), Client(), kind_,
                                         writes_);
  }

 private:
  ItemKind kind_;
  std::shared_ptr<WriteCounts> writes_;
};

// Runs `call`, leaving the description of its failure in `failure` when there is one to keep.
template <typename Call>
auto NotingFailure(const std::shared_ptr<std::string>& failure, Call&& call) {
  try {
    return call();
  } catch (const Error& error) {
    if (failure) *failure = error.Description();
    throw;
  }
}

class NamespaceObject final : public outlook::Namespace, public DispatchPart {
 public:
  NamespaceObject(Dispatch dispatch, std::shared_ptr<WriteCounts> writes,
                  std::shared_ptr<std::string> sessionFailure)
      : DispatchPart(std::move(dispatch)),
        writes_(std::move(writes)),
        sessionFailure_(std::move(sessionFailure)) {}

  void Logon() override {
    NotingFailure(sessionFailure_, [&] { Client().Get("Logon"); });
    if (sessionFailure_) sessionFailure_->clear();
  }
  void Logoff() override { Client().Get("Logoff"); }
  // The object model knows the items of two folders; asking for another is refused here
  // rather than handing out items it cannot speak for.
  std::shared_ptr<outlook::Folder> GetDefaultFolder(int folderType) override {
    ItemKind kind = ItemKind::Task;
    if (folderType == outlook::olFolderCalendar) {
      kind = ItemKind::Appointment;
    } else if (folderType != outlook::olFolderTasks) {
      throw Error("GetDefaultFolder: folder " + std::to_string(folderType) +
                  " holds items that are not synced; use 13 (Tasks) or 9 (Calendar)");
    }
    ComRef<IDispatch> folder =
        DispatchOf(Client().Get("GetDefaultFolder", {LongArgument(folderType)}).Get());
    if (!folder) throw Error(ErrorKind::ObjectRequired);
    return std::make_shared<FolderObject>(Other(Interface::Folder, std::move(folder)), kind,
                                          writes_);
  }

 private:
  std::shared_ptr<WriteCounts> writes_;
  std::shared_ptr<std::string> sessionFailure_;
};

class ApplicationObject final : public outlook::Application, public DispatchPart {
 public:
  ApplicationObject(Dispatch dispatch, std::shared_ptr<WriteCounts> writes,
                    std::shared_ptr<std::string> sessionFailure)
      : DispatchPart(std::move(dispatch)),
        writes_(std::move(writes)),
        sessionFailure_(std::move(sessionFailure)) {}

  std::shared_ptr<outlook::Namespace> GetNamespace(std::string_view type) override {
    return NamespaceOf(NotingFailure(
        sessionFailure_, [&] { return Client().Get("GetNamespace", {TextArgument(type)}); }));
  }
  std::shared_ptr<outlook::Namespace> Session() override {
    return NamespaceOf(Client().Get("Session"));
  }
  std::shared_ptr<OutlookItem> CreateItem(int itemType) override {
    ItemKind kind = ItemKind::Task;
    if (itemType == outlook::olAppointmentItem) {
      kind = ItemKind::Appointment;
    } else if (itemType != outlook::olTaskItem) {
      throw Error("CreateItem: item type " + std::to_string(itemType) +
                  " is not synced; use 3 (task) or 1 (appointment)");
    }
    ComRef<IDispatch> item = DispatchOf(Client().Get("CreateItem", {LongArgument(itemType)}).Get());
    if (!item) throw Error(ErrorKind::ObjectRequired);
    return ItemOver(Client().GetConnection(), std::move(item), kind, writes_, true);
  }

 private:
  std::shared_ptr<outlook::Namespace> NamespaceOf(const ComVariant& value) const {
    ComRef<IDispatch> session = DispatchOf(value.Get());
    if (!session) return nullptr;
    return std::make_shared<NamespaceObject>(Other(Interface::Namespace, std::move(session)),
                                             writes_, sessionFailure_);
  }

  std::shared_ptr<WriteCounts> writes_;
  std::shared_ptr<std::string> sessionFailure_;
};

}  // namespace

std::shared_ptr<outlook::Application> ApplicationOver(std::shared_ptr<Connection> connection,
                                                      ComRef<IDispatch> application,
                                                      std::shared_ptr<WriteCounts> writes,
                                                      std::shared_ptr<std::string> sessionFailure) {
  return std::make_shared<ApplicationObject>(
      Dispatch(std::move(connection), Interface::Application, std::move(application)),
      std::move(writes), std::move(sessionFailure));
}

std::shared_ptr<outlook::TaskItem> TaskItemOver(std::shared_ptr<Connection> connection,
                                                ComRef<IDispatch> item,
                                                std::shared_ptr<WriteCounts> writes) {
  return std::make_shared<TaskItemObject>(
      Dispatch(std::move(connection), Interface::TaskItem, std::move(item)), std::move(writes),
      false);
}

std::shared_ptr<outlook::AppointmentItem> AppointmentItemOver(
    std::shared_ptr<Connection> connection, ComRef<IDispatch> item,
    std::shared_ptr<WriteCounts> writes) {
  return std::make_shared<AppointmentItemObject>(
      Dispatch(std::move(connection), Interface::AppointmentItem, std::move(item)),
      std::move(writes), false);
}

}  // namespace ferrymark::stores::automation
