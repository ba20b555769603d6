/*
 * Serves the engine's object model as late-bound COM objects. A client starts at NewApplication
 * and walks from application to namespace, folder, items and item; each step wraps an engine
 * object in a new Served object that shares one World. A call enters through Served::Invoke, which
 * counts it, refuses it when the world is busy, lets the class's Serve do the work and turns
 * exceptions into COM results. Items and their property and recurrence objects also share an
 * ItemState, which tells whether there are unsaved changes. Task puts and saves pass through the
 * client rules before they reach the engine.
 */
#include "double_objects.h"

#include <oleauto.h>
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cwchar>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "client_rules.h"
#include "com/errors.h"
#include "com/variant.h"
#include "ferrymark/outlook/object_model.h"
#include "ferrymark/platform/clock.h"
#include "ferrymark/platform/error.h"
#include "ferrymark/platform/locale.h"
#include "ferrymark/stores/memory/store.h"

namespace ferrymark::outlook_double {
namespace {

using com::ComVariant;
using com::FromComVariant;
using com::LongOf;
using com::TextArgument;
using com::TextOf;
using com::ToComVariant;
using com::WideText;

// Called by the destructor of the last live object. It stays null unless SetLastObjectGone is
// called, and then nothing happens at that point.
void (*lastObjectGone)() = nullptr;

// The machine's clock, or the moment FERRYMARK_DOUBLE_NOW gives in seconds from 1970, so that a
// test can hold a pass through the double against one on the engine with the same times.
std::unique_ptr<Clock> ChosenClock() {
  wchar_t value[32] = {};
  const DWORD length = GetEnvironmentVariableW(L"FERRYMARK_DOUBLE_NOW", value, 32);
  // The call gives 0 for a variable that is unset or empty, and the size it needs when the buffer
  // is too small; both lead to the system clock.
  if (length == 0 || length >= 32) return std::make_unique<SystemClock>();
  // Reading stops at the first character that is not part of the number, and a text without a
  // number counts as 0, the start of 1970.
  return std::make_unique<FixedClock>(DateTime::FromSeconds(std::wcstoll(value, nullptr, 10)));
}

// The locale the double reads date texts in, as the client reads them in its user's:
// FERRYMARK_DOUBLE_LOCALE, else the one the environment chooses.
Locale ClientLocale() {
  wchar_t value[64] = {};
  const DWORD length = GetEnvironmentVariableW(L"FERRYMARK_DOUBLE_LOCALE", value, 64);
  if (length == 0 || length >= 64) return Locale::FromEnvironment();
  // Each wide character is narrowed by itself, which suits plain ASCII names such as en_US.
  return Locale(std::string(value, value + length));
}

// Whether an item holds changes not saved: what the client's Saved answers. One state for every
// object over one item; an item read afresh holds none.
struct ItemState {
  bool saved = true;
};

// One engine for each application handed out, with the clock and locale it converts with, and
// the moods a test puts the client in.
struct World {
  // Members are initialized in the order they are declared. The store is given the clock and the
  // locale, so both must stay declared above it; they are then also destroyed after it.
  World() : clock(ChosenClock()), locale(ClientLocale()), store(*clock, locale) {}
  std::unique_ptr<Clock> clock;
  Locale locale;
  stores::memory::Store store;

  // Busy: the next `rejectCalls` calls are refused, and every call until `busyUntil`.
  int rejectCalls = 0;
  std::chrono::steady_clock::time_point busyUntil{};
  // Reads of guarded members are refused, as when the user answers no to the guard's prompt.
  bool denyGuarded = false;
  // The fields each default folder defines (by GetDefaultFolder code), lower case: what
  // UserProperties.Add puts in the folder of its item, and what Items.Find can search.
  std::map<int, std::set<std::string>> folderFields;

  void DefineField(int folderType, std::string_view name) {
    // Defining a field twice has no further effect, and names that differ only in case count as
    // one.
    folderFields[folderType].insert(FoldedName(name));
  }
  bool Defines(int folderType, std::string_view name) const {
    // Looks the folder up with find, since indexing would add an empty entry and is not possible
    // in a const method.
    const auto found = folderFields.find(folderType);
    return found != folderFields.end() && found->second.count(FoldedName(name)) > 0;
  }
  static std::string FoldedName(std::string_view name) {
    std::string folded(name);
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // bytes of non-ASCII text can be.
    for (char& c : folded) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return folded;
  }

  // Asking has an effect: each call uses up one counted refusal, so a served call must ask only
  // once. After FerrymarkBusy(2, 0) the next two calls are refused and the third goes through.
  bool RefusesAsBusy() {
    if (rejectCalls > 0) {
      --rejectCalls;
      return true;
    }
    return std::chrono::steady_clock::now() < busyUntil;
  }
  DateTime Today() const { return clock->Now().DatePart(); }

  // Gives the same state to each object made over the same item pointer while at least one of them
  // lives. Once the last holder is gone the entry expires, and the next caller gets a new state
  // that starts as saved.
  std::shared_ptr<ItemState> StateOf(const outlook::OutlookItem* item) {
    // Expired entries are dropped on each request, which keeps the map from growing with items no
    // longer served.
    std::erase_if(states, [](const auto& entry) { return entry.second.expired(); });
    auto& state = states[item];
    auto held = state.lock();
    if (!held) {
      held = std::make_shared<ItemState>();
      state = held;
    }
    return held;
  }

 private:
  // The pointer is only a key and is not followed. The weak reference leaves the lifetime of a
  // state to the served objects that hold it.
  std::map<const outlook::OutlookItem*, std::weak_ptr<ItemState>> states;
};
using WorldPtr = std::shared_ptr<World>;

// The client's documentation promises no order for a folder's items; this order runs backwards,
// to show up a caller that relies on one.
bool ReversedOrder() {
  wchar_t value[16] = {};
  // The variable is read anew for each listing, from the environment of the process the double
  // runs in. Case does not matter, and a value too long for the buffer counts as unset.
  const DWORD length = GetEnvironmentVariableW(L"FERRYMARK_DOUBLE_ORDER", value, 16);
  return length > 0 && length < 16 && lstrcmpiW(value, L"reversed") == 0;
}

// A client older than folder fields (FERRYMARK_DOUBLE_FOLDER_FIELDS=none): its folders have no
// UserDefinedProperties, so a caller must visit the items to find one by its field.
bool FolderFieldsHidden() {
  wchar_t value[16] = {};
  // Asked each time a folder's UserDefinedProperties is read, so a change takes effect on folder
  // objects already handed out.
  const DWORD length = GetEnvironmentVariableW(L"FERRYMARK_DOUBLE_FOLDER_FIELDS", value, 16);
  return length > 0 && length < 16 && lstrcmpiW(value, L"none") == 0;
}

// A failure the dispatch interface reports by its HRESULT alone, as for a member it lacks.
struct DispatchFailure {
  // Becomes the return value of Invoke itself, with the EXCEPINFO left untouched.
  HRESULT result;
};

// A failure the client describes, with its own code in the EXCEPINFO.
struct ClientRefusal {
  // Goes into the EXCEPINFO; the return value of Invoke is then DISP_E_EXCEPTION.
  HRESULT code;
  std::string description;
};

struct Member {
  const wchar_t* name;
  DISPID id;
};

// The arguments of one Invoke, first declared first.
class Request {
 public:
  // Keeps a reference to the caller's parameters, so a Request must not outlive the Invoke it was
  // made for.
  Request(WORD flags, const DISPPARAMS& parameters) : flags_(flags), parameters_(parameters) {}

  // Assigning an object may arrive as a put by reference; both kinds count as a put.
  bool IsPut() const { return (flags_ & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0; }
  // Members that only answer refuse a put as a member that is not there.
  void ExpectGet() const {
    if (IsPut()) throw DispatchFailure{DISP_E_MEMBERNOTFOUND};
  }
  const VARIANT& PutValue() const {
    // Automation passes the value of a put as the one named argument DISPID_PROPERTYPUT. Named
    // arguments come first in rgvarg, so the value is at index 0.
    if (!IsPut() || parameters_.cNamedArgs != 1 ||
        parameters_.rgdispidNamedArgs[0] != DISPID_PROPERTYPUT) {
      throw DispatchFailure{DISP_E_PARAMNOTFOUND};
    }
    return parameters_.rgvarg[0];
  }
  unsigned Count() const { return parameters_.cArgs - parameters_.cNamedArgs; }
  const VARIANT& Argument(unsigned index) const {
    // Callers pass arguments in reverse, with named ones in front. With three positional
    // arguments, index 0 reads rgvarg[2] and index 2 reads rgvarg[0].
    const unsigned positional = parameters_.cArgs - parameters_.cNamedArgs;
    if (index >= positional) throw DispatchFailure{DISP_E_BADPARAMCOUNT};
    return parameters_.rgvarg[parameters_.cArgs - 1 - index];
  }

 private:
  WORD flags_;
  const DISPPARAMS& parameters_;
};

// Takes over the reference that the object was created with, so callers pass a new object without
// AddRef. A null pointer gives the client Nothing.
ComVariant ObjectResult(IDispatch* object) {
  ComVariant result;
  result.Get().vt = VT_DISPATCH;
  result.Get().pdispVal = object;  // the caller's reference
  return result;
}

ComVariant LongResult(std::int32_t value) {
  return ToComVariant(Variant(value));
}
ComVariant DateResult(DateTime value) {
  return ToComVariant(Variant(value));
}

// Without a code of its own a failure is reported as E_FAIL, which is how the engine's exceptions
// arrive.
void FillException(EXCEPINFO* info, const std::string& description, HRESULT code = E_FAIL) {
  com::FillException(info, L"Outlook (Ferrymark test double)", description, code);
}

// An object of the double with one interface besides IUnknown: reference counting, and the
// module's count of live objects, whose last one going may end a local server.
template <typename Interface>
class Counted : public Interface {
 public:
  // Only a reference to the interface id is kept, so it must be a constant that outlives the
  // object, such as IID_IDispatch.
  explicit Counted(const IID& id) : id_(id) { Counts().module.ObjectCreated(); }
  Counted(const Counted&) = delete;
  Counted& operator=(const Counted&) = delete;
  virtual ~Counted() {
    // Runs after the members of the derived classes are destroyed, so this object's hold on the
    // World is already gone when the hook is called.
    if (Counts().module.ObjectDestroyed() && lastObjectGone) lastObjectGone();
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** object) override {
    if (!object) return E_POINTER;
    if (IsEqualIID(id, IID_IUnknown) || IsEqualIID(id, id_)) {
      *object = static_cast<Interface*>(this);
      // An interface handed out carries its own reference, which the caller must release.
      this->AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++references_); }
  ULONG STDMETHODCALLTYPE Release() override {
    // The count is copied first because the object may be deleted on the next line, after which
    // its members can't be read.
    const long left = --references_;
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }

 private:
  const IID& id_;
  // Starts at 1: whoever creates the object owns that reference and hands it on or releases it.
  std::atomic<long> references_{1};
};

// What every dispatch object of the double shares: the name table and the turning of engine
// failures into EXCEPINFO.
class Served : public Counted<IDispatch> {
 public:
  explicit Served(WorldPtr world) : Counted(IID_IDispatch), world_(std::move(world)) {}

  // Reporting no type information leaves clients to find members by name through GetIDsOfNames.
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    if (!count) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override {
    return DISP_E_BADINDEX;
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID,
                                          DISPID* ids) override {
    // Counts calls, not names. A busy world does not refuse lookups; only Invoke and the
    // enumerator's Next ask about that.
    ++Counts().nameLookups;
    HRESULT result = S_OK;
    for (UINT index = 0; index < count; ++index) {
      ids[index] = DISPID_UNKNOWN;
      // Only the member's own name can be known: the double takes no named arguments.
      if (index == 0) {
        for (const Member& member : Members()) {
          // The comparison ignores case, as late-bound callers expect.
          if (lstrcmpiW(member.name, names[0]) == 0) ids[0] = member.id;
        }
      }
      // Any name after the first is an argument name and fails the whole call, though the id of
      // the member itself is still filled in.
      if (ids[index] == DISPID_UNKNOWN) result = DISP_E_UNKNOWNNAME;
    }
    return result;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* parameters,
                                   VARIANT* result, EXCEPINFO* info, UINT*) override {
    // Counted before any check, so calls refused as busy are included in the number.
    ++Counts().invokes;
    if (!parameters) return E_POINTER;
    // What the caller sees of a client that answers SERVERCALL_RETRYLATER.
    if (!IsControlMember(id) && world_->RefusesAsBusy()) return RPC_E_SERVERCALL_RETRYLATER;
    try {
      ComVariant value = Serve(id, Request(flags, *parameters));
      // A caller that wants no result may pass null; the value then stays with the local variable.
      if (result) {
        VariantInit(result);
        *result = value.Get();
        // The variant was copied bit by bit, without a new reference or string. Emptying the
        // source leaves the caller as the sole owner.
        VariantInit(&value.Get());  // handed over
      }
      return S_OK;
    } catch (const DispatchFailure& failure) {
      // The two failure structs do not derive from std::exception, so each needs a handler of its
      // own. No exception may pass the COM boundary.
      return failure.result;
    } catch (const ClientRefusal& refusal) {
      FillException(info, refusal.description, refusal.code);
      return DISP_E_EXCEPTION;
    } catch (const std::exception& failure) {
      FillException(info, failure.what());
      return DISP_E_EXCEPTION;
    }
  }

 protected:
  virtual std::span<const Member> Members() const = 0;
  // Members of the double's own, for tests, which a busy double still answers.
  virtual bool IsControlMember(DISPID) const { return false; }
  // Throws DispatchFailure{DISP_E_MEMBERNOTFOUND} for an id it does not know.
  virtual ComVariant Serve(DISPID id, const Request& request) = 0;

  const WorldPtr& GetWorld() const { return world_; }

 private:
  // Each served object holds the world, so the store lives on while a client keeps any of them,
  // even after it has released the application.
  WorldPtr world_;
};

bool HasArgument(const Request& request, unsigned index) {
  return request.Count() > index;
}

[[noreturn]] void NoSuchMember() {
  // Marked noreturn so that a Serve method can end with it after its switch without returning a
  // value.
  throw DispatchFailure{DISP_E_MEMBERNOTFOUND};
}

class ServedUserProperty final : public Served {
 public:
  ServedUserProperty(WorldPtr world, std::shared_ptr<outlook::UserProperty> property,
                     std::shared_ptr<ItemState> state)
      : Served(std::move(world)), property_(std::move(property)), state_(std::move(state)) {}

 private:
  // Each class numbers its members in a range of its own, so an id looked up on one kind of object
  // is refused by another instead of reaching a different member.
  enum : DISPID { kName = 801, kType, kValue };
  std::span<const Member> Members() const override {
    static constexpr Member kMembers[] = {{L"Name", kName}, {L"Type", kType}, {L"Value", kValue}};
    return kMembers;
  }
  ComVariant Serve(DISPID id, const Request& request) override {
    switch (id) {
      case kName:
        request.ExpectGet();
        return TextArgument(property_->Name());
      case kType:
        request.ExpectGet();
        return LongResult(property_->Type());
      case kValue:
        if (request.IsPut()) {
          const Variant before = property_->Value();
          property_->SetValue(FromComVariant(request.PutValue()));
          // Compares what the property holds before and after the put, not the value passed in.
          // Putting the same value again leaves the item saved.
          if (!(property_->Value() == before)) state_->saved = false;
          return {};
        }
        return ToComVariant(property_->Value());
    }
    NoSuchMember();
  }

  std::shared_ptr<outlook::UserProperty> property_;
  std::shared_ptr<ItemState> state_;
};

IDispatch* PropertyObject(const WorldPtr& world, std::shared_ptr<outlook::UserProperty> property,
                          const std::shared_ptr<ItemState>& state) {
  // A property that was not found becomes a null pointer, which ObjectResult hands out as Nothing.
  return property ? new ServedUserProperty(world, std::move(property), state) : nullptr;
}

// The client refuses such names when a property is added.
void CheckPropertyName(std::string_view name) {
  const std::wstring wide = WideText(name);
  // The length is measured on the wide text, not on the bytes of the narrow one: 64 characters
  // pass and 65 do not.
  if (wide.size() > 64 || wide.find_first_of(L"[]_#") != std::wstring::npos) {
    throw Error("The user property name \"" + std::string(name) +
                "\" is not valid: a name has at most 64 characters and none of [ ] _ #");
  }
}

class ServedUserProperties final : public Served {
 public:
  ServedUserProperties(WorldPtr world, std::shared_ptr<outlook::UserPropertyList> list,
                       std::shared_ptr<ItemState> state, int folderType)
      : Served(std::move(world)),
        list_(std::move(list)),
        state_(std::move(state)),
        folderType_(folderType) {}

 private:
  enum : DISPID { kFind = 701, kAdd, kItem, kCount };
  std::span<const Member> Members() const override {
    static constexpr Member kMembers[] = {
        {L"Find", kFind}, {L"Add", kAdd}, {L"Item", kItem}, {L"Count", kCount}};
    return kMembers;
  }
  ComVariant Serve(DISPID id, const Request& request) override {
    // Refuses only puts. Callers may mark a method call as a method, as a property read or as
    // both, and all of these pass.
    request.ExpectGet();
    switch (id) {
      case kFind:
        return ObjectResult(
            PropertyObject(GetWorld(), list_->Find(TextOf(request.Argument(0))), state_));
      case kAdd: {
        const std::string name = TextOf(request.Argument(0));
        // Checked before anything is added, so a refused name changes neither the item nor the
        // folder's fields.
        CheckPropertyName(name);
        auto added = list_->Add(name, LongOf(request.Argument(1)));
        // Has to be set here, because the comparison ServedItem makes does not look at user
        // properties.
        state_->saved = false;
        // AddToFolderFields, the third argument, is true unless given as false.
        const bool toFolder =
            !HasArgument(request, 2) || FromComVariant(request.Argument(2)).ToBool();
        // The folder learns the field at once, without waiting for the item to be saved.
        if (toFolder) GetWorld()->DefineField(folderType_, name);
        return ObjectResult(PropertyObject(GetWorld(), std::move(added), state_));
      }
      case kItem:
        return ObjectResult(PropertyObject(GetWorld(), ItemFor(request.Argument(0)), state_));
      case kCount:
        return LongResult(list_->Count());
    }
    NoSuchMember();
  }
  // By name, or by position counted from 1.
  std::shared_ptr<outlook::UserProperty> ItemFor(const VARIANT& key) {
    const Variant value = FromComVariant(key);
    // A text is taken as a name even when it looks like a number: "1" asks for a property of that
    // name, while the number 1 asks for the first one.
    if (const std::string* name = value.AsText()) return list_->Item(*name);
    return list_->ItemAt(value.ToInt32() - 1);
  }

  std::shared_ptr<outlook::UserPropertyList> list_;
  std::shared_ptr<ItemState> state_;
  int folderType_;
};

class ServedRecurrencePattern final : public Served {
 public:
  ServedRecurrencePattern(WorldPtr world, std::shared_ptr<outlook::RecurrencePattern> pattern,
                          std::shared_ptr<ItemState> state)
      : Served(std::move(world)), pattern_(std::move(pattern)), state_(std::move(state)) {}

 private:
  enum : DISPID { kRecurrenceType = 901 };
  std::span<const Member> Members() const override {
    static constexpr Member kMembers[] = {{L"RecurrenceType", kRecurrenceType}};
    return kMembers;
  }
  ComVariant Serve(DISPID id, const Request& request) override {
    if (id != kRecurrenceType) NoSuchMember();
    if (request.IsPut()) {
      const int before = pattern_->RecurrenceType();
      pattern_->SetRecurrenceType(LongOf(request.PutValue()));
      // Only a real change of type marks the item as unsaved; the flag is the one its ServedItem
      // answers from.
      if (pattern_->RecurrenceType() != before) state_->saved = false;
      return {};
    }
    return LongResult(pattern_->RecurrenceType());
  }

  std::shared_ptr<outlook::RecurrencePattern> pattern_;
  std::shared_ptr<ItemState> state_;
};

// Member numbers of an item, offset by its kind's base so that the two kinds' ids differ.
enum ItemMember : DISPID {
  kUserProperties = 1,
  kSubject,
  kImportance,
  kBody,
  kSensitivity,
  kIsRecurring,
  kGetRecurrencePattern,
  kClearRecurrencePattern,
  kSave,
  kLastModificationTime,
  // The order of these values matters, because ServedItem picks a handler by range. This value to
  // kStatus belong to tasks, kStart and kAllDayEvent to appointments, and those before are shared.
  kPercentComplete,
  kStartDate,
  kDueDate,
  kDateCompleted,
  kStatus,
  kStart,
  kAllDayEvent,
  // Must stay last: it is the upper bound when an id is checked.
  kSaved,
};
// Subject, the second member, is thus 502 on a task and 602 on an appointment. The gap of 100
// leaves room for more members.
constexpr DISPID kTaskBase = 500;
constexpr DISPID kAppointmentBase = 600;

class ServedItem final : public Served {
 public:
  // The item is cast once to both kinds, and one that is no task is treated as an appointment. The
  // casts and the state lookup read item_, so it must stay the first member declared.
  ServedItem(WorldPtr world, std::shared_ptr<outlook::OutlookItem> item)
      : Served(std::move(world)),
        item_(std::move(item)),
        task_(std::dynamic_pointer_cast<outlook::TaskItem>(item_)),
        appointment_(std::dynamic_pointer_cast<outlook::AppointmentItem>(item_)),
        state_(GetWorld()->StateOf(item_.get())) {}

 private:
  std::span<const Member> Members() const override {
    static constexpr Member kTask[] = {
        {L"UserProperties", kTaskBase + kUserProperties},
        {L"Subject", kTaskBase + kSubject},
        {L"Importance", kTaskBase + kImportance},
        {L"Body", kTaskBase + kBody},
        {L"Sensitivity", kTaskBase + kSensitivity},
        {L"IsRecurring", kTaskBase + kIsRecurring},
        {L"GetRecurrencePattern", kTaskBase + kGetRecurrencePattern},
        {L"ClearRecurrencePattern", kTaskBase + kClearRecurrencePattern},
        {L"Save", kTaskBase + kSave},
        {L"LastModificationTime", kTaskBase + kLastModificationTime},
        {L"PercentComplete", kTaskBase + kPercentComplete},
        {L"StartDate", kTaskBase + kStartDate},
        {L"DueDate", kTaskBase + kDueDate},
        {L"DateCompleted", kTaskBase + kDateCompleted},
        {L"Status", kTaskBase + kStatus},
        {L"Saved", kTaskBase + kSaved}};
    static constexpr Member kAppointment[] = {
        {L"UserProperties", kAppointmentBase + kUserProperties},
        {L"Subject", kAppointmentBase + kSubject},
        {L"Importance", kAppointmentBase + kImportance},
        {L"Body", kAppointmentBase + kBody},
        {L"Sensitivity", kAppointmentBase + kSensitivity},
        {L"IsRecurring", kAppointmentBase + kIsRecurring},
        {L"GetRecurrencePattern", kAppointmentBase + kGetRecurrencePattern},
        {L"ClearRecurrencePattern", kAppointmentBase + kClearRecurrencePattern},
        {L"Save", kAppointmentBase + kSave},
        {L"LastModificationTime", kAppointmentBase + kLastModificationTime},
        {L"Start", kAppointmentBase + kStart},
        {L"AllDayEvent", kAppointmentBase + kAllDayEvent},
        {L"Saved", kAppointmentBase + kSaved}};
    if (task_) return kTask;
    return kAppointment;
  }

  ComVariant Serve(DISPID id, const Request& request) override {
    const DISPID base = task_ ? kTaskBase : kAppointmentBase;
    // Takes only ids from base + 1 to base + 18. An id in that range that belongs to the other
    // kind, such as 516 on a task, is refused later by ServeMember.
    if (id <= base || id > base + kSaved) NoSuchMember();
    const auto member = static_cast<ItemMember>(id - base);
    // Saved and Save are dealt with before the comparison below. Saving may itself change the
    // dates, and the comparison would then mark a task just saved as unsaved.
    if (member == kSaved) {
      request.ExpectGet();
      return ToComVariant(Variant(state_->saved));
    }
    if (member == kSave) {
      request.ExpectGet();
      Save();
      return {};
    }
    // A member that changes what the item holds leaves it unsaved; one that puts what it holds
    // does not.
    const std::vector<Variant> before = Fields();
    ComVariant result = ServeMember(member, request);
    // Made after reads as well as puts, since GetRecurrencePattern and ClearRecurrencePattern
    // arrive as plain calls and may change whether the item recurs.
    if (Fields() != before) state_->saved = false;
    return result;
  }

  ComVariant ServeMember(ItemMember member, const Request& request) {
    if (task_ && member >= kPercentComplete && member <= kStatus) return ServeTask(member, request);
    if (appointment_ && member >= kStart && member <= kAllDayEvent) {
      return ServeAppointment(member, request);
    }
    // What is left from here up belongs to the other kind of item, such as AllDayEvent asked of a
    // task.
    if (member >= kPercentComplete) NoSuchMember();
    return ServeShared(member, request);
  }

  // What the item holds besides its user properties, which tell their own changes.
  std::vector<Variant> Fields() const {
    const outlook::OutlookItem& item = *item_;
    // The order and number of values are fixed for each kind, so two lists from the same item can
    // be compared as a whole. A field left out here would change without the item becoming
    // unsaved.
    std::vector<Variant> fields{Variant(item.Subject()), Variant(item.Body()),
                                Variant(item.Importance()), Variant(item.Sensitivity()),
                                Variant(item.IsRecurring())};
    if (task_) {
      for (const Variant& field :
           {Variant(task_->PercentComplete()), Variant(task_->StartDate()),
            Variant(task_->DueDate()), Variant(task_->DateCompleted()), Variant(task_->Status())}) {
        fields.push_back(field);
      }
    } else {
      fields.push_back(Variant(appointment_->Start()));
      fields.push_back(Variant(appointment_->AllDayEvent()));
    }
    return fields;
  }

  // The task rules the client applies on saving; a completed occurrence of a recurring task
  // leaves a completed copy behind it.
  void Save() {
    // Counted on entry, so a save that the engine then fails is included.
    ++Counts().saves;
    std::shared_ptr<outlook::TaskItem> completedCopy;
    if (task_) {
      // Comes before the split, so that a due date filled in from the start date is on the
      // completed copy and is also moved to the next occurrence.
      BeforeTaskSave(*task_);
      if (CompletesOccurrence(*task_)) {
        // From here the task holds the next occurrence and the copy the completed one, neither yet
        // saved.
        completedCopy = SplitCompletedOccurrence(*GetWorld()->store.Application(), *task_);
      }
    }
    item_->Save();
    if (completedCopy) completedCopy->Save();
    // Reached only when the saves went through; if one throws, the flag keeps its old value.
    state_->saved = true;
  }

  ComVariant ServeShared(ItemMember member, const Request& request) {
    outlook::OutlookItem& item = *item_;
    // Members that take a put are handled in this first switch, and the others fall through to the
    // second, where a put is refused.
    switch (member) {
      case kSubject:
        if (!request.IsPut()) return TextArgument(item.Subject());
        item.SetSubject(TextOf(request.PutValue()));
        return {};
      case kBody:
        if (!request.IsPut()) {
          // Guards reading only; a body can still be put while reads are denied.
          if (GetWorld()->denyGuarded) {
            throw ClientRefusal{E_ACCESSDENIED,
                                "A program tried to read the body of an item, and access to it "
                                "was denied."};
          }
          return TextArgument(item.Body());
        }
        item.SetBody(TextOf(request.PutValue()));
        return {};
      case kImportance:
        if (!request.IsPut()) return LongResult(item.Importance());
        item.SetImportance(LongOf(request.PutValue()));
        return {};
      case kSensitivity:
        if (!request.IsPut()) return LongResult(item.Sensitivity());
        item.SetSensitivity(LongOf(request.PutValue()));
        return {};
      default:
        break;
    }
    // The rest only answer or act.
    request.ExpectGet();
    switch (member) {
      case kUserProperties:
        // The property list gets this item's state, so a change made through it shows in Saved,
        // and the default folder of its kind, where Add defines new fields.
        return ObjectResult(
            new ServedUserProperties(GetWorld(), item.UserProperties(), state_,
                                     task_ ? outlook::olFolderTasks : outlook::olFolderCalendar));
      case kIsRecurring:
        return ToComVariant(Variant(item.IsRecurring()));
      case kGetRecurrencePattern:
        return ObjectResult(
            new ServedRecurrencePattern(GetWorld(), item.GetRecurrencePattern(), state_));
      case kClearRecurrencePattern:
        item.ClearRecurrencePattern();
        return {};
      case kLastModificationTime:
        return DateResult(item.LastModificationTime());
      default:
        NoSuchMember();
    }
  }

  ComVariant ServeTask(ItemMember member, const Request& request) {
    outlook::TaskItem& task = *task_;
    // Each case below answers the held value when this is false, and otherwise stores the new one.
    const bool put = request.IsPut();
    World& world = *GetWorld();
    switch (member) {
      case kPercentComplete:
        if (!put) return LongResult(task.PercentComplete());
        // Goes through the client rules, so putting 100 also sets the status and, where none is
        // there, today's date as the completed date.
        PutPercentComplete(task, LongOf(request.PutValue()), world.Today());
        return {};
      case kStatus:
        if (!put) return LongResult(task.Status());
        // The same link from the other side: putting the status kStatusComplete brings the percent
        // to 100.
        PutStatus(task, LongOf(request.PutValue()), world.Today());
        return {};
      case kStartDate:
        if (!put) return DateResult(task.StartDate());
        // The locale decides how a text date is read; a real date only loses its time of day. The
        // due and completed dates are treated alike.
        task.SetStartDate(TaskDate(FromComVariant(request.PutValue()), world.locale));
        return {};
      case kDueDate:
        if (!put) return DateResult(task.DueDate());
        task.SetDueDate(TaskDate(FromComVariant(request.PutValue()), world.locale));
        return {};
      case kDateCompleted:
        if (!put) return DateResult(task.DateCompleted());
        // Sets the date alone; status and percent do not follow from it.
        task.SetDateCompleted(TaskDate(FromComVariant(request.PutValue()), world.locale));
        return {};
      default:
        NoSuchMember();
    }
  }

  ComVariant ServeAppointment(ItemMember member, const Request& request) {
    outlook::AppointmentItem& appointment = *appointment_;
    if (member == kStart) {
      if (!request.IsPut()) return DateResult(appointment.Start());
      // Passed on without TaskDate, since the start of an appointment has a time of day that must
      // be kept.
      appointment.SetStart(FromComVariant(request.PutValue()));
      return {};
    }
    // ServeMember lets only kStart and kAllDayEvent through to here, so this must be the latter.
    if (!request.IsPut()) return ToComVariant(Variant(appointment.AllDayEvent()));
    appointment.SetAllDayEvent(FromComVariant(request.PutValue()).ToBool());
    return {};
  }

  std::shared_ptr<outlook::OutlookItem> item_;
  std::shared_ptr<outlook::TaskItem> task_;
  std::shared_ptr<outlook::AppointmentItem> appointment_;
  std::shared_ptr<ItemState> state_;
};

IDispatch* ItemObject(const WorldPtr& world, std::shared_ptr<outlook::OutlookItem> item) {
  // Each call makes a new COM object, even for an item served before. What such objects share is
  // the engine's item and its state.
  return item ? new ServedItem(world, std::move(item)) : nullptr;
}

// A folder's items in the order the double hands them out.
std::vector<std::shared_ptr<outlook::OutlookItem>> ItemsInOrder(outlook::Folder& folder) {
  std::vector<std::shared_ptr<outlook::OutlookItem>> items;
  auto collection = folder.Items();
  for (auto item = collection->GetFirst(); item; item = collection->GetNext()) {
    // The pointer is moved out, which leaves item empty, but the loop assigns the next one before
    // it tests it.
    items.push_back(std::move(item));
  }
  if (ReversedOrder()) std::reverse(items.begin(), items.end());
  return items;
}

// Visits the items a folder held when the enumerator was made, as the client promises no more:
// an item saved during the visit is not met.
class ServedEnumerator final : public Counted<IEnumVARIANT> {
 public:
  ServedEnumerator(WorldPtr world, std::shared_ptr<outlook::Folder> folder)
      : Counted(IID_IEnumVARIANT), world_(std::move(world)), folder_(std::move(folder)) {
    // Takes the first snapshot, so the enumerator is ready for Next as soon as it is made.
    Reset();
  }

  HRESULT STDMETHODCALLTYPE Next(ULONG wanted, VARIANT* items, ULONG* fetched) override {
    // Counts calls to Next, not items: fetching ten items in one call is a single step.
    ++Counts().enumeratorSteps;
    if (!items) return E_POINTER;
    // Refused before the position moves, so a caller that tries again misses no item.
    if (world_->RefusesAsBusy()) return RPC_E_SERVERCALL_RETRYLATER;
    ULONG got = 0;
    // With three items and two wanted, the first call gives two and S_OK, and the second gives one
    // and S_FALSE, which tells the caller that the end is reached.
    for (; got < wanted && at_ < snapshot_.size(); ++got) {
      VariantInit(&items[got]);
      items[got].vt = VT_DISPATCH;
      // Each element carries a reference of its own, which the caller releases.
      items[got].pdispVal = ItemObject(world_, snapshot_[at_++]);
    }
    if (fetched) *fetched = got;
    return got == wanted ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Skip(ULONG count) override {
    // The position never passes the end, so this cannot wrap below zero. With five items and the
    // position at 3, Skip(4) moves to 5 and answers S_FALSE.
    const std::size_t left = snapshot_.size() - at_;
    at_ += std::min<std::size_t>(count, left);
    return count <= left ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Reset() override {
    // Starts again with a new snapshot, so items saved since the last one are then met.
    at_ = 0;
    try {
      snapshot_ = ItemsInOrder(*folder_);
    } catch (const std::exception&) {
      // After a failed reading the list is empty and the position 0, so Next answers that nothing
      // is left.
      snapshot_.clear();
      return E_FAIL;
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Clone(IEnumVARIANT**) override { return E_NOTIMPL; }

 private:
  WorldPtr world_;
  std::shared_ptr<outlook::Folder> folder_;
  // Holds the items themselves, so they stay valid for the visit whatever happens to the folder.
  std::vector<std::shared_ptr<outlook::OutlookItem>> snapshot_;
  std::size_t at_ = 0;
};

class ServedItems final : public Served {
 public:
  ServedItems(WorldPtr world, std::shared_ptr<outlook::Folder> folder, int folderType)
      : Served(std::move(world)),
        folder_(std::move(folder)),
        items_(folder_->Items()),
        folderType_(folderType) {}

 private:
  enum : DISPID { kCount = 401, kItem, kFind };
  std::span<const Member> Members() const override {
    static constexpr Member kMembers[] = {
        {L"Count", kCount}, {L"Item", kItem}, {L"Find", kFind}, {L"_NewEnum", DISPID_NEWENUM}};
    return kMembers;
  }
  // The first item, in the folder's order, whose field holds the condition's value; Nothing when
  // none does. A field the folder does not define cannot be searched.
  IDispatch* Find(std::string_view filter) {
    // The condition is parsed before its field is looked up, so a malformed one is reported as
    // such even when the field is unknown as well.
    const Condition condition = ParseCondition(filter);
    // Only fields added to this folder through the double are known here. An unknown one is an
    // error for the caller, whereas a known field that no item matches gives Nothing.
    if (!GetWorld()->Defines(folderType_, condition.field)) {
      throw Error("The property \"" + condition.field +
                  "\" in the condition is unknown: the folder does not define it.");
    }
    for (auto& item : ItemsInOrder(*folder_)) {
      auto property = item->UserProperties()->Find(condition.field);
      // An item without the property is passed over. The comparison is exact, which suits whole
      // numbers; a fraction must have the same double value on both sides.
      if (property && property->Value().ToDouble() == condition.value) {
        return ItemObject(GetWorld(), std::move(item));
      }
    }
    return nullptr;
  }
  ComVariant Serve(DISPID id, const Request& request) override {
    request.ExpectGet();
    switch (id) {
      case kCount:
        return LongResult(items_->Count());
      case kItem: {
        // Counted from 1, as the client counts.
        const std::int32_t index = LongOf(request.Argument(0));
        // The folder is listed anew for each call, so positions follow its present content and the
        // chosen order. Visiting n items this way lists the folder n times.
        const auto items = ItemsInOrder(*folder_);
        if (index < 1 || index > static_cast<std::int32_t>(items.size())) {
          throw Error("Items.Item: there is no item " + std::to_string(index) +
                      "; the folder has " + std::to_string(items.size()));
        }
        // Index 1 reads element 0; the check above keeps the subtraction within the list.
        return ObjectResult(ItemObject(GetWorld(), items[static_cast<std::size_t>(index - 1)]));
      }
      case kFind:
        return ObjectResult(Find(TextOf(request.Argument(0))));
      case DISPID_NEWENUM: {
        ComVariant result;
        // For Each in a script asks for this member and expects an IUnknown, which it then queries
        // for IEnumVARIANT.
        result.Get().vt = VT_UNKNOWN;
        result.Get().punkVal = new ServedEnumerator(GetWorld(), folder_);
        return result;
      }
    }
    NoSuchMember();
  }

  std::shared_ptr<outlook::Folder> folder_;
  std::shared_ptr<outlook::ItemCollection> items_;
  int folderType_;
};

// A field a folder defines, as UserDefinedProperties.Find answers it.
class ServedFolderField final : public Served {
 public:
  ServedFolderField(WorldPtr world, std::string name)
      : Served(std::move(world)), name_(std::move(name)) {}

 private:
  enum : DISPID { kName = 1001 };
  std::span<const Member> Members() const override {
    static constexpr Member kMembers[] = {{L"Name", kName}};
    return kMembers;
  }
  ComVariant Serve(DISPID id, const Request& request) override {
    if (id != kName) NoSuchMember();
    request.ExpectGet();
    // Answers the name as the caller spelled it in Find, since the folder keeps only the
    // lower-case form.
    return TextArgument(name_);
  }

  std::string name_;
};

class ServedFolderFields final : public Served {
 public:
  ServedFolderFields(WorldPtr world, int folderType)
      : Served(std::move(world)), folderType_(folderType) {}

 private:
  enum : DISPID { kFind = 1101 };
  std::span<const Member> Members() const override {
    static constexpr Member kMembers[] = {{L"Find", kFind}};
    return kMembers;
  }
  ComVariant Serve(DISPID id, const Request& request) override {
    if (id != kFind) NoSuchMember();
    request.ExpectGet();
    const std::string name = TextOf(request.Argument(0));
    // An unknown field answers Nothing here, while Items.Find raises an error for it. A caller can
    // therefore ask here first.
    if (!GetWorld()->Defines(folderType_, name)) return ObjectResult(nullptr);
    return ObjectResult(new ServedFolderField(GetWorld(), name));
  }

  int folderType_;
};

class ServedFolder final : public Served {
 public:
  ServedFolder(WorldPtr world, std::shared_ptr<outlook::Folder> folder, int folderType)
      : Served(std::move(world)), folder_(std::move(folder)), folderType_(folderType) {}

 private:
  enum : DISPID { kItems = 301, kUserDefinedProperties };
  std::span<const Member> Members() const override {
    static constexpr Member kMembers[] = {{L"Items", kItems},
                                          {L"UserDefinedProperties", kUserDefinedProperties}};
    return kMembers;
  }
  ComVariant Serve(DISPID id, const Request& request) override {
    request.ExpectGet();
    switch (id) {
      case kItems:
        // Each read of Items makes a new collection object. The folder type goes along so that
        // Find knows which folder's fields apply.
        return ObjectResult(new ServedItems(GetWorld(), folder_, folderType_));
      case kUserDefinedProperties:
        // The name stays in the member table, so its lookup succeeds and the refusal comes from
        // Invoke, as DISP_E_MEMBERNOTFOUND.
        if (FolderFieldsHidden()) NoSuchMember();
        return ObjectResult(new ServedFolderFields(GetWorld(), folderType_));
    }
    NoSuchMember();
  }

  std::shared_ptr<outlook::Folder> folder_;
  int folderType_;
};

class ServedNamespace final : public Served {
 public:
  ServedNamespace(WorldPtr world, std::shared_ptr<outlook::Namespace> session)
      : Served(std::move(world)), session_(std::move(session)) {}

 private:
  enum : DISPID { kLogon = 201, kLogoff, kGetDefaultFolder };
  std::span<const Member> Members() const override {
    static constexpr Member kMembers[] = {
        {L"Logon", kLogon}, {L"Logoff", kLogoff}, {L"GetDefaultFolder", kGetDefaultFolder}};
    return kMembers;
  }
  ComVariant Serve(DISPID id, const Request& request) override {
    request.ExpectGet();
    switch (id) {
      case kLogon:
        session_->Logon();
        return {};
      case kLogoff:
        session_->Logoff();
        return {};
      case kGetDefaultFolder: {
        const std::int32_t folderType = LongOf(request.Argument(0));
        // The folder type asked for stays with the folder object and the collections made from it;
        // it is the key into the world's folder fields.
        return ObjectResult(
            new ServedFolder(GetWorld(), session_->GetDefaultFolder(folderType), folderType));
      }
    }
    NoSuchMember();
  }

  std::shared_ptr<outlook::Namespace> session_;
};

IDispatch* NamespaceObject(const WorldPtr& world, std::shared_ptr<outlook::Namespace> session) {
  // A namespace the engine does not give becomes Nothing, as with items and properties.
  return session ? new ServedNamespace(world, std::move(session)) : nullptr;
}

class ServedApplication final : public Served {
 public:
  explicit ServedApplication(WorldPtr world) : Served(std::move(world)) {}

 private:
  enum : DISPID {
    kGetNamespace = 101,
    kSession,
    kCreateItem,
    kCallCounts = 190,
    kBusy,
    kDenyGuarded
  };
  std::span<const Member> Members() const override {
    static constexpr Member kMembers[] = {
        {L"GetNamespace", kGetNamespace}, {L"Session", kSession},
        {L"CreateItem", kCreateItem},     {L"FerrymarkCallCounts", kCallCounts},
        {L"FerrymarkBusy", kBusy},        {L"FerrymarkDenyGuarded", kDenyGuarded}};
    return kMembers;
  }
  // The ids from 190 up are the double's own. They must get past the busy check, or a world told
  // to be busy without end could not be released from it.
  bool IsControlMember(DISPID id) const override { return id >= kCallCounts; }
  ComVariant Serve(DISPID id, const Request& request) override {
    request.ExpectGet();
    // One engine application belongs to the store, so application objects that share a world work
    // on the same data.
    auto application = GetWorld()->store.Application();
    switch (id) {
      case kGetNamespace:
        return ObjectResult(
            NamespaceObject(GetWorld(), application->GetNamespace(TextOf(request.Argument(0)))));
      case kSession:
        return ObjectResult(NamespaceObject(GetWorld(), application->Session()));
      case kCreateItem:
        return ObjectResult(
            ItemObject(GetWorld(), application->CreateItem(LongOf(request.Argument(0)))));
      case kCallCounts: {
        // The calls served so far by this module, for measuring a client: "invokes lookups
        // steps saves".
        const ModuleCounts& counts = Counts();
        // The call that asks is already counted, and so is its name lookup: a client that does
        // nothing else first reads "1 1 0 0".
        return TextArgument(
            std::to_string(counts.invokes) + " " + std::to_string(counts.nameLookups) + " " +
            std::to_string(counts.enumeratorSteps) + " " + std::to_string(counts.saves));
      }
      case kBusy: {
        // FerrymarkBusy(calls, milliseconds): refuse the next calls, and every call for that
        // long from now (-1: until told otherwise).
        World& world = *GetWorld();
        // Replaces whatever was left of an earlier count, so FerrymarkBusy(0, 0) makes the double
        // answer again.
        world.rejectCalls = LongOf(request.Argument(0));
        const std::int32_t milliseconds = LongOf(request.Argument(1));
        const auto now = std::chrono::steady_clock::now();
        // The largest time point stands for no end, because the present never reaches it.
        world.busyUntil = milliseconds < 0 ? std::chrono::steady_clock::time_point::max()
                                           : now + std::chrono::milliseconds(milliseconds);
        return {};
      }
      case kDenyGuarded:
        // Lasts until it is put back or the world goes, and holds for all objects that share the
        // world.
        GetWorld()->denyGuarded = FromComVariant(request.Argument(0)).ToBool();
        return {};
    }
    NoSuchMember();
  }
};

}  // namespace

ModuleCounts& Counts() {
  // Built on first use, so a global object in another source file can refer to it during its own
  // initialization.
  static ModuleCounts counts;
  return counts;
}

void SetLastObjectGone(void (*gone)()) {
  // Replaces any function set before. It runs on whichever thread releases the last object.
  lastObjectGone = gone;
}

IDispatch* NewApplication() {
  // Like the client, one store for every caller while any holds an object of it; a new one once
  // all have let go.
  static std::weak_ptr<World> current;
  // A weak reference does not keep the world alive by itself; the served objects do.
  WorldPtr world = current.lock();
  if (!world) {
    // A new world reads its clock and locale from the environment. A test that changes those
    // variables must first let go of all objects of the old world.
    world = std::make_shared<World>();
    current = world;
  }
  // The object starts with one reference, which belongs to the caller, and from now on it holds
  // the world.
  return new ServedApplication(std::move(world));
}

}  // namespace ferrymark::outlook_double
