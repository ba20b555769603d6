/*
 * Converts fonts, text and other values between the control's types and COM's. A font, whether the
 * host's or newly created, ends up in a ComFont, which owns the IFontDisp and copies its fields
 * once, on construction. Other values and text go through the com helpers.
 */
#include "activex/com_values.h"

#include <oleauto.h>

#include "ferrymark/platform/error.h"

namespace ferrymark::activex {
namespace {

void ReadFields(IFontDisp& dispatch, control::Font& into) {
  ComRef<IFont> font;
  // A font object without IFont leaves the fields as control::Font set them; likewise, a getter
  // that fails below leaves its own field alone.
  if (FAILED(dispatch.QueryInterface(IID_IFont, reinterpret_cast<void**>(font.Receive())))) return;
  BSTR name = nullptr;
  if (SUCCEEDED(font->get_Name(&name))) into.Name = Narrow(name);
  SysFreeString(name);
  CY size{};
  // CY counts ten-thousandths, so an int64 of 82500 becomes 8.25.
  if (SUCCEEDED(font->get_Size(&size))) into.Size = static_cast<double>(size.int64) / 10000.0;
  BOOL flag = FALSE;
  if (SUCCEEDED(font->get_Bold(&flag))) into.Bold = flag != FALSE;
  if (SUCCEEDED(font->get_Italic(&flag))) into.Italic = flag != FALSE;
  if (SUCCEEDED(font->get_Underline(&flag))) into.Underline = flag != FALSE;
  if (SUCCEEDED(font->get_Strikethrough(&flag))) into.Strikethrough = flag != FALSE;
  SHORT weight = 0;
  if (SUCCEEDED(font->get_Weight(&weight))) into.Weight = weight;
  SHORT charset = 0;
  if (SUCCEEDED(font->get_Charset(&charset))) into.Charset = charset;
}

}  // namespace

ComFont::ComFont(ComRef<IFontDisp> font) : font_(std::move(font)) {
  ReadFields(*font_.Get(), *this);
}

std::shared_ptr<ComFont> FontOver(IUnknown* object) {
  if (!object) return nullptr;
  ComRef<IFontDisp> font;
  if (FAILED(object->QueryInterface(IID_IFontDisp, reinterpret_cast<void**>(font.Receive())))) {
    return nullptr;
  }
  return std::make_shared<ComFont>(std::move(font));
}

std::shared_ptr<ComFont> DefaultFont() {
  const control::Font design;
  // FONTDESC only borrows the name's buffer, so this string must live until OleCreateFontIndirect
  // has returned.
  std::wstring name = Wide(design.Name);
  FONTDESC description{};
  description.cbSizeofstruct = sizeof description;
  description.lpstrName = name.data();
  // The cast truncates, so adding 0.5 first rounds to the nearest ten-thousandth: 8.25 gives
  // 82500.5, stored as 82500.
  description.cySize.int64 = static_cast<LONGLONG>(design.Size * 10000.0 + 0.5);
  description.sWeight = static_cast<SHORT>(design.Weight);
  description.sCharset = static_cast<SHORT>(design.Charset);
  ComRef<IFontDisp> font;
  const HRESULT result =
      OleCreateFontIndirect(&description, IID_IFontDisp, reinterpret_cast<void**>(font.Receive()));
  if (FAILED(result)) throw Error("The standard font object could not be created");
  return std::make_shared<ComFont>(std::move(font));
}

ComVariant ToComValue(const Variant& value) {
  return com::ToComVariant(value);
}

Variant FromComValue(const VARIANT& value) {
  const VARIANT* plain = &value;
  // Looks through one VT_BYREF level for the font test only; the final conversion still gets the
  // original value.
  if (value.vt == (VT_VARIANT | VT_BYREF) && value.pvarVal) plain = value.pvarVal;
  if (plain->vt == VT_DISPATCH || plain->vt == VT_UNKNOWN) {
    // Both pointer kinds share the union's storage and IDispatch derives from IUnknown, so punkVal
    // serves either. Null and objects that are no font fall through to the general conversion.
    if (auto font = FontOver(plain->punkVal)) return Variant(std::shared_ptr<Object>(font));
  }
  return com::FromComVariant(value);
}

std::wstring Wide(const std::string& text) {
  return com::WideText(text);
}

std::string Narrow(BSTR text) {
  // A null BSTR counts as empty text. The length comes from the BSTR itself, so embedded null
  // characters do not end it early.
  return text ? com::Utf8Text(text, SysStringLen(text)) : std::string();
}

}  // namespace ferrymark::activex
