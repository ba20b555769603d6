#pragma once

#include <oaidl.h>
#include <objbase.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "com/com_ref.h"
#include "ferrymark/platform/date_time.h"
#include "ferrymark/platform/object.h"
#include "ferrymark/platform/variant.h"

// Our automation values to and from the VARIANTs that cross the dispatch interface.
namespace ferrymark::com {

// A VARIANT this side owns, cleared when it goes.
class ComVariant {
 public:
  ComVariant() { VariantInit(&value_); }
  ComVariant(const ComVariant& other);
  ComVariant(ComVariant&& other) noexcept : value_(other.value_) { VariantInit(&other.value_); }
  ComVariant& operator=(ComVariant other) noexcept {
    std::swap(value_, other.value_);
    return *this;
  }
  ~ComVariant() { VariantClear(&value_); }

  const VARIANT& Get() const { return value_; }
  VARIANT& Get() { return value_; }
  // For an out parameter; whatever was held is cleared first.
  VARIANT* Receive() {
    VariantClear(&value_);
    return &value_;
  }

 private:
  VARIANT value_;
};

// What every object over a dispatch interface offers, so that a Variant holding one can cross
// back as the same object.
class Dispatched {
 public:
  virtual ~Dispatched() = default;
  virtual IDispatch* DispatchPointer() const = 0;
};

// An object of the client that the object model has no interface for, held as a value.
class DispatchObject final : public Object, public Dispatched {
 public:
  explicit DispatchObject(ComRef<IDispatch> dispatch) : dispatch_(std::move(dispatch)) {}
  IDispatch* DispatchPointer() const override { return dispatch_.Get(); }

 private:
  ComRef<IDispatch> dispatch_;
};

// Texts are UTF-8 on our side and UTF-16 across the interface, every UTF-16 unit kept: a lone
// surrogate is carried as its own three bytes and an embedded NUL as a NUL, so a text comes back
// exactly as it went. A text that is no UTF-8 fails rather than reaching the client with its
// bytes replaced.
std::wstring WideText(std::string_view text);
std::string Utf8Text(const wchar_t* text, std::size_t length);
// A new BSTR of the text, every character kept (an embedded NUL included); the caller frees it.
BSTR NewBstr(std::string_view text);

// Dates as VT_DATE, texts as VT_BSTR, objects as VT_DISPATCH (Nothing as a null one), empty as
// VT_EMPTY. An object that did not come from the client cannot cross ("Type mismatch").
ComVariant ToComVariant(const Variant& value);
ComVariant TextArgument(std::string_view text);
ComVariant LongArgument(std::int32_t value);
ComVariant BoolArgument(bool value);

// Values by reference are read through; a null VT_DISPATCH and VT_EMPTY are Nothing and empty.
// Types the object model has no place for fail with "Type mismatch" and the type's number.
Variant FromComVariant(const VARIANT& value);

// The typed reads the members make, each failing with "Type mismatch" on another type.
std::string TextOf(const VARIANT& value);
std::int32_t LongOf(const VARIANT& value);
bool BoolOf(const VARIANT& value);
DateTime DateOf(const VARIANT& value);
// nullptr for Nothing.
ComRef<IDispatch> DispatchOf(const VARIANT& value);

}  // namespace ferrymark::com
