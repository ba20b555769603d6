#pragma once

#include <ocidl.h>
#include <olectl.h>

#include <memory>
#include <string>

#include "com/com_ref.h"
#include "com/variant.h"
#include "ferrymark/control/font.h"
#include "ferrymark/platform/variant.h"

// The control's values as they cross to COM hosts: fonts as standard font objects, the rest as
// automation VARIANTs.
namespace ferrymark::activex {

using com::ComRef;
using com::ComVariant;
using com::NewBstr;

// A standard font object of the host's, held as the control's font. Its fields are read from the
// font when it is taken; the object itself is what the control hands back and persists.
class ComFont final : public control::Font, public com::Dispatched {
 public:
  explicit ComFont(ComRef<IFontDisp> font);
  IDispatch* DispatchPointer() const override { return font_.Get(); }
  IFontDisp* Get() const { return font_.Get(); }

 private:
  ComRef<IFontDisp> font_;
};

// The object as a font; nullptr when it is none.
std::shared_ptr<ComFont> FontOver(IUnknown* object);
// A new standard font with the control's design font, for a host that offers no ambient font.
std::shared_ptr<ComFont> DefaultFont();

// Values to and from VARIANTs; a font crosses as its IFontDisp, and any object that is a font
// comes back as a ComFont.
ComVariant ToComValue(const Variant& value);
Variant FromComValue(const VARIANT& value);

std::wstring Wide(const std::string& text);
std::string Narrow(BSTR text);

}  // namespace ferrymark::activex
