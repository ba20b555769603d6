/*
 * Carries the control's property changes and events out to the COM host and fetches the host's
 * ambient font. The event methods go through Raise, which calls the sinks of events_ by
 * IDispatch::Invoke, while PropertyChanged calls the sinks of notifications_ and takes no notice
 * of a freeze. In both loops a sink's failure leaves as an exception, so the sinks after it are
 * not called.
 */
#include "activex/host_container.h"

#include <oleauto.h>
#include <olectl.h>

#include <utility>

#include "activex/com_values.h"
#include "com/errors.h"
#include "ferrymark/platform/error.h"
#include "ferrymark_h.h"

namespace ferrymark::activex {

// Names match exactly, case included. Any other name gives DISPID_UNKNOWN, which a property sink
// takes to mean that several properties may have changed.
DISPID PropertyId(std::string_view propertyName) {
  static const std::pair<std::string_view, DISPID> kIds[] = {
      {"BackColor", FERRYMARK_DISPID_BACKCOLOR}, {"ForeColor", FERRYMARK_DISPID_FORECOLOR},
      {"Enabled", FERRYMARK_DISPID_ENABLED},     {"Font", DISPID_FONT},
      {"BackStyle", FERRYMARK_DISPID_BACKSTYLE}, {"BorderStyle", FERRYMARK_DISPID_BORDERSTYLE},
      {"Tasking", FERRYMARK_DISPID_TASKING},
  };
  for (const auto& [name, id] : kIds) {
    if (name == propertyName) return id;
  }
  return DISPID_UNKNOWN;
}

HostContainer::HostContainer(ConnectionPoint& events, ConnectionPoint& notifications)
    : events_(events), notifications_(notifications) {}

// Freezes nest: after two freezes, events flow again only after two thaws. A thaw without a freeze
// leaves the count at zero.
void HostContainer::FreezeEvents(bool freeze) {
  if (freeze) {
    ++frozen_;
  } else if (frozen_ > 0) {
    --frozen_;
  }
}

std::shared_ptr<control::Font> HostContainer::AmbientFont() {
  ComRef<IDispatch> ambient;
  if (site_ && SUCCEEDED(site_->QueryInterface(IID_IDispatch,
                                               reinterpret_cast<void**>(ambient.Receive())))) {
    DISPPARAMS none{};
    ComVariant font;
    if (SUCCEEDED(ambient->Invoke(DISPID_AMBIENT_FONT, IID_NULL, LOCALE_USER_DEFAULT,
                                  DISPATCH_PROPERTYGET, &none, font.Receive(), nullptr, nullptr))) {
      const VARIANT& value = font.Get();
      // Either type can be read through punkVal, since an IDispatch pointer is also an IUnknown
      // pointer and lies at the same place in the union.
      if (value.vt == VT_DISPATCH || value.vt == VT_UNKNOWN) {
        if (auto ambientFont = FontOver(value.punkVal)) return ambientFont;
      }
    }
  }
  return DefaultFont();
}

void HostContainer::PropertyChanged(std::string_view propertyName) {
  // Set before the sinks are called, so the change still counts as unsaved when one of them fails.
  dirty_ = true;
  const DISPID id = PropertyId(propertyName);
  for (const auto& sink : notifications_.Sinks()) {
    auto* notify = static_cast<IPropertyNotifySink*>(sink.Get());
    const HRESULT result = notify->OnChanged(id);
    if (FAILED(result)) {
      com::ThrowFailedCall(
          "The container's notification that " + std::string(propertyName) + " changed", result);
    }
  }
}

void HostContainer::RanOnce() {
  Raise(control::dispid::RanOnce, "RanOnce", nullptr, 0);
}

void HostContainer::StartSync() {
  Raise(control::dispid::StartSync, "StartSync", nullptr, 0);
}

void HostContainer::GotError(std::string& Error) {
  // The handler gets a text of its own by reference; what it makes of it stays with it.
  BSTR text = NewBstr(Error);
  VARIANTARG argument;
  VariantInit(&argument);
  argument.vt = VT_BSTR | VT_BYREF;
  argument.pbstrVal = &text;
  try {
    Raise(control::dispid::GotError, "GotError", &argument, 1);
  } catch (...) {
    SysFreeString(text);
    throw;
  }
  // The handler may have put another string in place of the first, so what is freed is whatever
  // the variable holds after the call.
  SysFreeString(text);
}

void HostContainer::Raise(DISPID id, std::string_view name, VARIANTARG* arguments, UINT count) {
  if (frozen_ > 0) return;
  for (const auto& sink : events_.Sinks()) {
    auto* handler = static_cast<IDispatch*>(sink.Get());
    // The arguments are passed by position only; none are named.
    DISPPARAMS parameters{arguments, nullptr, count, 0};
    com::ExceptionInfo exception;
    const HRESULT result = handler->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD,
                                           &parameters, nullptr, exception.Get(), nullptr);
    // A host that handles only some events answers the others so.
    if (result == DISP_E_MEMBERNOTFOUND || result == DISP_E_UNKNOWNNAME) continue;
    if (FAILED(result)) {
      com::ThrowFailedCall("The host's handler of " + std::string(name), result, exception.Get());
    }
  }
}

}  // namespace ferrymark::activex
