/*
 * Calls members of the client's COM objects by name. Dispatch turns a name into an id through the
 * shared Connection, which remembers it, and then invokes it; both steps go through CallPatiently,
 * so a busy client is waited for, and other failures are thrown with the interface and member
 * named. The Connection also holds the thread's apartment, and each Dispatch shares ownership of
 * it.
 */
#include "stores/automation/dispatch_client.h"

#include <oleauto.h>

#include <vector>

#include "com/errors.h"

namespace ferrymark::stores::automation {

using com::ComRef;
using com::ComVariant;
using com::ExceptionInfo;
using com::ThrowFailedCall;
using com::WideText;
namespace {

// Room for the arguments of every member the object model calls, without a heap allocation.
constexpr std::size_t kMostArguments = 4;

// Names the call for error texts, such as "TaskItem.Subject".
std::string CallName(Interface kind, std::string_view name) {
  std::string call(NameOf(kind));
  call += '.';
  call += name;
  return call;
}

}  // namespace

std::string_view NameOf(Interface kind) {
  // Indexed by the enum's value, so the order here must follow Interface, and a new interface
  // needs an entry in both and a higher kInterfaceCount.
  static constexpr std::array<std::string_view, kInterfaceCount> kNames{
      "Application",       "NameSpace",
      "MAPIFolder",        "Items",
      "TaskItem",          "AppointmentItem",
      "UserProperties",    "UserProperty",
      "RecurrencePattern", "UserDefinedProperties"};
  return kNames[static_cast<std::size_t>(kind)];
}

Connection::Apartment::Apartment() {
  const HRESULT result = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  // Throwing from the constructor means the destructor does not run, which is right here: a failed
  // CoInitializeEx must not be matched by CoUninitialize.
  if (result == RPC_E_CHANGED_MODE) {
    throw Error(
        "This thread is in a multithreaded COM apartment; the client is driven from a "
        "single-threaded one");
  }
  if (FAILED(result)) ThrowFailedCall("CoInitializeEx", result);
  // S_FALSE too: the thread was in the apartment already, and each success is undone once.
  uninitialize = true;
}

Connection::Apartment::~Apartment() {
  if (uninitialize) CoUninitialize();
}

// The apartment is entered before filter_ is built, since a message filter can be registered only
// in a single-threaded apartment.
Connection::Connection(const Locale& locale, std::chrono::milliseconds busyPatience)
    : filter_(busyPatience), locale_(locale), busyPatience_(busyPatience) {}

Connection::~Connection() = default;

DISPID Connection::MemberId(Interface kind, std::string_view name, IDispatch& dispatch) {
  MemberIds& ids = memberIds_[static_cast<std::size_t>(kind)];
  // The transparent hash lets a string_view be looked up without building a string; one is made
  // only when a new id is stored.
  if (const auto found = ids.find(name); found != ids.end()) return found->second;
  const std::wstring wide = WideText(name);
  LPOLESTR names[] = {const_cast<LPOLESTR>(wide.c_str())};
  DISPID id = DISPID_UNKNOWN;
  const std::string call = CallName(kind, name);
  const HRESULT result = CallPatiently(call, busyPatience_, [&] {
    return dispatch.GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
  });
  if (FAILED(result)) ThrowFailedCall(call, result);
  // Reached only on success, so a name the client did not know is asked for again next time.
  ids.emplace(std::string(name), id);
  return id;
}

Dispatch::Dispatch(std::shared_ptr<Connection> connection, Interface kind,
                   ComRef<IDispatch> dispatch)
    : connection_(std::move(connection)), kind_(kind), dispatch_(std::move(dispatch)) {
  // Checks the member, since the parameter has been moved from. The calls below rely on the
  // pointer not being null.
  if (!dispatch_) throw Error(ErrorKind::ObjectRequired);
}

ComVariant Dispatch::Get(std::string_view name, std::initializer_list<ComVariant> arguments) const {
  // DISPPARAMS takes the arguments last first; the copies are shallow, the list owns them.
  std::array<VARIANT, kMostArguments> reversed{};
  if (arguments.size() > reversed.size())
    throw Error("Too many arguments for " + std::string(name));
  std::size_t at = arguments.size();
  // For two arguments (a, b), `at` starts at 2, so a goes to reversed[1] and b to reversed[0].
  for (const ComVariant& argument : arguments) reversed[--at] = argument.Get();
  // Both flags are passed because the caller does not say whether the name is a method or a
  // property; the client decides.
  return Invoke(name, DISPATCH_METHOD | DISPATCH_PROPERTYGET, reversed.data(),
                static_cast<UINT>(arguments.size()), false);
}

void Dispatch::Put(std::string_view name, const ComVariant& value) const {
  VARIANT argument = value.Get();
  Invoke(name, DISPATCH_PROPERTYPUT, &argument, 1, true);
}

// Skips the name lookup; `name` serves only to describe a failure.
ComVariant Dispatch::GetById(DISPID id, std::string_view name) const {
  return InvokeId(id, name, DISPATCH_METHOD | DISPATCH_PROPERTYGET, nullptr, 0, false);
}

ComVariant Dispatch::Invoke(std::string_view name, WORD flags, VARIANT* arguments, UINT count,
                            bool put) const {
  const DISPID id = connection_->MemberId(kind_, name, *dispatch_.Get());
  return InvokeId(id, name, flags, arguments, count, put);
}

ComVariant Dispatch::InvokeId(DISPID id, std::string_view name, WORD flags, VARIANT* arguments,
                              UINT count, bool put) const {
  // A property put must pass its new value as an argument named DISPID_PROPERTYPUT, or servers may
  // refuse it; other calls name no arguments.
  DISPID putId = DISPID_PROPERTYPUT;
  DISPPARAMS parameters{arguments, put ? &putId : nullptr, count, put ? 1u : 0u};
  const std::string call = CallName(kind_, name);
  ComVariant result;
  ExceptionInfo info;
  // The same parameters serve every try, so the caller's arguments must stay alive until this
  // returns.
  const HRESULT outcome = CallPatiently(call, connection_->BusyPatience(), [&] {
    UINT argumentError = 0;
    info.Clear();  // a refused try may have left texts
    return dispatch_->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &parameters,
                             put ? nullptr : result.Receive(), info.Get(), &argumentError);
  });
  // The texts in `info` are those of the last try, and are read before `info` frees them on
  // leaving.
  if (FAILED(outcome)) ThrowFailedCall(call, outcome, info.Get());
  return result;
}

}  // namespace ferrymark::stores::automation
