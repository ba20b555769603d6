/*
 * Connects a test to an application, either the engine's own or the double's over COM, behind the
 * same interface. The double takes its settings from the process environment, so ReachedEngine
 * sets the time there before it connects. The other functions call members that the double has
 * beyond the object model, and raise an Error for an application that is not reached by dispatch.
 */
#include "reach.h"

#include <oaidl.h>
#include <windows.h>

#include <cstdlib>
#include <sstream>

#include "com/variant.h"
#include "ferrymark/platform/error.h"
#include "ferrymark/stores/automation/store.h"
#include "stores/automation/dispatch_client.h"

namespace ferrymark::automation_testing {

std::string NameOf(Reach reach) {
  switch (reach) {
    case Reach::Engine:
      return "Engine";
    case Reach::InProcess:
      return "InProcess";
    case Reach::LocalServer:
      return "LocalServer";
  }
  return "Unknown";
}

ScopedEnvironment::ScopedEnvironment(const char* name, const std::string& value) : name_(name) {
  SetEnvironmentVariableA(name, value.c_str());
}

// Removes the variable rather than restoring an earlier value, so two of these for the same name
// must not be nested.
ScopedEnvironment::~ScopedEnvironment() {
  SetEnvironmentVariableA(name_.c_str(), nullptr);
}

DoubleCounts ReadDoubleCounts(outlook::Application& doubleApplication) {
  // The pointer cast gives null for an application not reached by dispatch, which becomes an Error
  // instead of std::bad_cast.
  auto* dispatched = dynamic_cast<com::Dispatched*>(&doubleApplication);
  if (!dispatched) throw Error("The application is not the double's");
  IDispatch* dispatch = dispatched->DispatchPointer();
  // GetIDsOfNames takes its names as non-const pointers, hence the cast.
  LPOLESTR name = const_cast<LPOLESTR>(L"FerrymarkCallCounts");
  DISPID id = DISPID_UNKNOWN;
  if (FAILED(dispatch->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &id))) {
    throw Error("The double has no call counts");
  }
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  com::ComVariant result;
  if (FAILED(dispatch->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none,
                              result.Receive(), nullptr, nullptr))) {
    throw Error("The double's call counts could not be read");
  }
  std::istringstream text(com::TextOf(result.Get()));
  DoubleCounts counts;
  // The answer is one text of four numbers, read in this order: "12 5 0 3" means 12 invokes, 5
  // name lookups, no enumerator steps and 3 saves.
  text >> counts.invokes >> counts.nameLookups >> counts.enumeratorSteps >> counts.saves;
  return counts;
}

namespace {

stores::automation::Dispatch DoubleDispatch(outlook::Application& doubleApplication) {
  static const Locale locale("en_US");
  auto* dispatched = dynamic_cast<com::Dispatched*>(&doubleApplication);
  if (!dispatched) throw Error("The application is not the double's");
  return stores::automation::Dispatch(std::make_shared<stores::automation::Connection>(locale),
                                      stores::automation::Interface::Application,
                                      com::ComRef<IDispatch>::Share(dispatched->DispatchPointer()));
}

}  // namespace

// The call is made for its effect on the double; what it answers is dropped.
void TellDoubleBusy(outlook::Application& doubleApplication, int calls, int milliseconds) {
  DoubleDispatch(doubleApplication)
      .Get("FerrymarkBusy", {com::LongArgument(calls), com::LongArgument(milliseconds)});
}

void TellDoubleToDenyGuarded(outlook::Application& doubleApplication, bool deny) {
  DoubleDispatch(doubleApplication).Get("FerrymarkDenyGuarded", {com::BoolArgument(deny)});
}

ReachedEngine::ReachedEngine(Reach reach) {
  if (reach == Reach::Engine) {
    app = store.Application();
    return;
  }
  // Set before connecting, so that the double can find it from the start, and held as a member so
  // that it lasts as long as this object.
  doubleNow = std::make_unique<ScopedEnvironment>("FERRYMARK_DOUBLE_NOW",
                                                  std::to_string(clock.Now().Seconds()));
  app = stores::automation::ConnectApplication(reach == Reach::InProcess
                                                   ? stores::automation::ServerKind::InProcess
                                                   : stores::automation::ServerKind::LocalServer,
                                               locale);
}

}  // namespace ferrymark::automation_testing
