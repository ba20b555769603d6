/*
 * Converts values between the program's own Variant and the VARIANTs of OLE Automation, in both
 * directions. Incoming values go through FromComVariant, which reads a reference through before
 * FromDirect picks the Variant kind by type tag; the typed reads are built on it, except
 * DispatchOf, which works on the VARIANT itself. Outgoing values go through ToComVariant, which
 * builds a ComVariant that owns what it holds. Texts in both directions share one pair of
 * converters, WideText and Utf8Text, each with a short path for pure ASCII.
 */
#include "com/variant.h"

#include <oleauto.h>
#include <windows.h>

#include <algorithm>
#include <limits>
#include <new>
#include <optional>

#include "ferrymark/platform/error.h"
#include "ferrymark/platform/ole_date.h"

namespace ferrymark::com {
namespace {

[[noreturn]] void ThrowTypeMismatch(VARTYPE type) {
  throw Error(ErrorKind::TypeMismatch, "the client gave a value of type " + std::to_string(type) +
                                           ", which has no place here");
}

// The value itself, with a reference read through. (oleaut32 takes its sources as non-const
// pointers but only reads them.)
ComVariant Direct(const VARIANT& value) {
  // The copy holds its own text or reference, so it stays valid after the caller's storage
  // changes. The error names the type as given, reference bit included.
  ComVariant direct;
  const HRESULT result = VariantCopyInd(direct.Receive(), const_cast<VARIANT*>(&value));
  if (FAILED(result)) ThrowTypeMismatch(value.vt);
  return direct;
}

// Expects a value without VT_BYREF: the cases compare the whole tag, so a reference or an array
// lands in the default and fails. VT_ARRAY | VT_I4, for example, is 8195 and matches no case.
Variant FromDirect(const VARIANT& value) {
  switch (value.vt) {
    case VT_EMPTY:
    // The object model has no Null; a member that answers it has nothing to give.
    case VT_NULL:
      return {};
    case VT_BOOL:
      return Variant(value.boolVal != VARIANT_FALSE);
    case VT_I2:
      return Variant(static_cast<std::int16_t>(value.iVal));
    case VT_UI1:
      // Widened to 16 bits because a byte reaches 255, which a signed 16-bit integer holds.
      return Variant(static_cast<std::int16_t>(value.bVal));
    case VT_I1:
      return Variant(static_cast<std::int16_t>(value.cVal));
    case VT_I4:
    case VT_INT:
      return Variant(static_cast<std::int32_t>(value.lVal));
    case VT_UI2:
      // An unsigned 16-bit value can reach 65535, too large for a signed 16-bit integer, so it
      // becomes a 32-bit one.
      return Variant(static_cast<std::int32_t>(value.uiVal));
    case VT_UI4:
    case VT_UINT:
      // The kind depends on the size of the number: 2147483647 stays a 32-bit integer, while
      // 2147483648 becomes a double, which holds every 32-bit value exactly.
      if (value.ulVal <= static_cast<ULONG>(std::numeric_limits<std::int32_t>::max())) {
        return Variant(static_cast<std::int32_t>(value.ulVal));
      }
      return Variant(static_cast<double>(value.ulVal));
    case VT_R4:
      return Variant(static_cast<double>(value.fltVal));
    case VT_R8:
      return Variant(value.dblVal);
    case VT_CY:
    case VT_DECIMAL:
    case VT_I8:
    case VT_UI8: {
      // Types without a kind of their own go through the system's conversion to double. A 64-bit
      // integer beyond 2^53 can be rounded on the way.
      ComVariant asDouble;
      if (FAILED(VariantChangeType(asDouble.Receive(), const_cast<VARIANT*>(&value), 0, VT_R8))) {
        ThrowTypeMismatch(value.vt);
      }
      return Variant(asDouble.Get().dblVal);
    }
    case VT_BSTR:
      // A null BSTR counts as an empty text. The length comes from the BSTR itself, not from a
      // search for a terminator, so an embedded NUL does not cut the text short.
      return Variant(Utf8Text(value.bstrVal, value.bstrVal ? SysStringLen(value.bstrVal) : 0));
    case VT_DATE:
      return Variant(FromOleDate(value.date));
    case VT_DISPATCH:
    case VT_UNKNOWN: {
      ComRef<IDispatch> dispatch = DispatchOf(value);
      // A null object pointer is still of the object kind, not empty, so ToComVariant sends it
      // back as a null VT_DISPATCH.
      if (!dispatch) return Variant(std::shared_ptr<Object>());
      return Variant(std::shared_ptr<Object>(std::make_shared<DispatchObject>(dispatch)));
    }
    default:
      ThrowTypeMismatch(value.vt);
  }
}

// Most texts that cross (member names, identities, plain subjects) are ASCII, which widens and
// narrows byte for byte without the system's conversion.
bool IsAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool IsHighSurrogate(char32_t point) {
  return point >= 0xD800 && point <= 0xDBFF;
}
bool IsLowSurrogate(char32_t point) {
  return point >= 0xDC00 && point <= 0xDFFF;
}

// Texts cross as UTF-8 extended to lone surrogates (the form known as WTF-8): a UTF-16 text
// that holds half a pair is written with that half's own three bytes, so a host's text comes
// back exactly as it was given, whatever it holds.
void AppendUtf8(std::string& out, char32_t point) {
  if (point < 0x80) {
    out += static_cast<char>(point);
  } else if (point < 0x800) {
    out += static_cast<char>(0xC0 | (point >> 6));
    out += static_cast<char>(0x80 | (point & 0x3F));
  } else if (point < 0x10000) {
    out += static_cast<char>(0xE0 | (point >> 12));
    out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (point & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (point >> 18));
    out += static_cast<char>(0x80 | ((point >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (point & 0x3F));
  }
}

// Points from 0x10000 up become a pair: for U+1F600 the offset is 0xF600, whose top bits 0x3D give
// D83D and whose low ten bits 0x200 give DE00. A lone surrogate is below the limit and goes out as
// the single unit it was.
void AppendUtf16(std::wstring& out, char32_t point) {
  if (point < 0x10000) {
    out += static_cast<wchar_t>(point);
  } else {
    out += static_cast<wchar_t>(0xD800 + ((point - 0x10000) >> 10));
    out += static_cast<wchar_t>(0xDC00 + ((point - 0x10000) & 0x3FF));
  }
}

// The code point that starts at `at`, which moves past it; nullopt for bytes that are no
// (shortest) encoding of one.
std::optional<char32_t> DecodeAt(std::string_view text, std::size_t& at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  int continuations = 0;
  char32_t point = 0;
  char32_t smallest = 0;
  if (lead < 0x80) {
    ++at;
    return lead;
  } else if ((lead & 0xE0) == 0xC0) {
    continuations = 1;
    point = lead & 0x1F;
    smallest = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    continuations = 2;
    point = lead & 0x0F;
    smallest = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    continuations = 3;
    point = lead & 0x07;
    smallest = 0x10000;
  } else {
    return std::nullopt;
  }
  // The bytes left include the lead, so they must outnumber the continuations: a three-byte lead
  // with two bytes left is cut off and fails here, before the loop could read past the end.
  if (text.size() - at <= static_cast<std::size_t>(continuations)) return std::nullopt;
  for (int index = 1; index <= continuations; ++index) {
    const auto next = static_cast<unsigned char>(text[at + index]);
    if ((next & 0xC0) != 0x80) return std::nullopt;
    point = (point << 6) | (next & 0x3F);
  }
  // Rejects overlong forms: C0 80 decodes to 0, below the 0x80 that two bytes must reach.
  // Surrogates are let through on purpose, since AppendUtf8 writes lone ones this way.
  if (point < smallest || point > 0x10FFFF) return std::nullopt;
  at += continuations + 1;
  return point;
}

}  // namespace

ComVariant::ComVariant(const ComVariant& other) {
  // VariantCopy clears its destination first, so the destination must already be a valid, empty
  // VARIANT.
  VariantInit(&value_);
  const HRESULT result = VariantCopy(&value_, const_cast<VARIANT*>(&other.value_));
  if (FAILED(result)) throw Error("Out of memory copying an automation value");
}

std::wstring WideText(std::string_view text) {
  if (IsAscii(text)) return std::wstring(text.begin(), text.end());
  std::wstring wide;
  // Enough for any text: one to three bytes become one unit and four bytes become two.
  wide.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    const std::optional<char32_t> point = DecodeAt(text, at);
    if (!point) {
      throw Error("The text \"" + std::string(text.substr(0, 40)) +
                  "\" is not UTF-8, so it cannot be handed to the client unchanged");
    }
    AppendUtf16(wide, *point);
  }
  return wide;
}

std::string Utf8Text(const wchar_t* text, std::size_t length) {
  if (std::all_of(text, text + length, [](wchar_t c) { return c < 0x80; })) {
    std::string ascii(length, '\0');
    std::transform(text, text + length, ascii.begin(),
                   [](wchar_t c) { return static_cast<char>(c); });
    return ascii;
  }
  std::string utf8;
  utf8.reserve(length + length / 2);
  for (std::size_t at = 0; at < length; ++at) {
    char32_t point = static_cast<char16_t>(text[at]);
    // The bound is checked before the next unit is read, so a high surrogate at the very end is
    // treated as a lone one.
    const bool pairFollows = IsHighSurrogate(point) && at + 1 < length &&
                             IsLowSurrogate(static_cast<char16_t>(text[at + 1]));
    if (pairFollows) {
      // Also steps over the low half. D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      point = 0x10000 + ((point - 0xD800) << 10) + (static_cast<char16_t>(text[++at]) - 0xDC00);
    }
    AppendUtf8(utf8, point);
  }
  return utf8;
}

BSTR NewBstr(std::string_view text) {
  const std::wstring wide = WideText(text);
  // The length is passed explicitly, so the copy does not stop at an embedded NUL.
  BSTR copy = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
  if (!copy) throw std::bad_alloc();
  return copy;
}

ComVariant TextArgument(std::string_view text) {
  ComVariant result;
  VARIANT& value = result.Get();
  if (IsAscii(text)) {
    // With no source, the call only reserves the units and the terminator, so ASCII is widened
    // straight into the BSTR without a temporary string.
    value.bstrVal = SysAllocStringLen(nullptr, static_cast<UINT>(text.size()));
    if (value.bstrVal) std::copy(text.begin(), text.end(), value.bstrVal);
  } else {
    const std::wstring wide = WideText(text);
    value.bstrVal = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
  }
  if (!value.bstrVal) throw Error("Out of memory for a text of the client");
  // The tag is set only once the pointer is known to be good. Until then the VARIANT is still
  // VT_EMPTY, so a throw leaves the destructor nothing to free.
  value.vt = VT_BSTR;
  return result;
}

ComVariant LongArgument(std::int32_t number) {
  ComVariant result;
  result.Get().vt = VT_I4;
  result.Get().lVal = number;
  return result;
}

ComVariant BoolArgument(bool flag) {
  ComVariant result;
  result.Get().vt = VT_BOOL;
  // VARIANT_TRUE is -1, all bits set, so the flag cannot simply be cast.
  result.Get().boolVal = flag ? VARIANT_TRUE : VARIANT_FALSE;
  return result;
}

ComVariant ToComVariant(const Variant& value) {
  ComVariant result;
  VARIANT& out = result.Get();
  switch (value.GetKind()) {
    case Variant::Kind::Empty:
      break;
    case Variant::Kind::Boolean:
      return BoolArgument(value.ToBool());
    case Variant::Kind::Integer:
      out.vt = VT_I2;
      out.iVal = value.ToInt16();
      break;
    case Variant::Kind::Long:
      return LongArgument(value.ToInt32());
    case Variant::Kind::Double:
      out.vt = VT_R8;
      out.dblVal = value.ToDouble();
      break;
    case Variant::Kind::Text:
      return TextArgument(*value.AsText());
    case Variant::Kind::Date:
      out.vt = VT_DATE;
      out.date = ToOleDate(*value.AsDate());
      break;
    case Variant::Kind::Object: {
      // Tag and null pointer are set first, so that the result is already a valid Nothing if
      // ToObject throws, and clearing it is harmless if the object is refused below.
      out.vt = VT_DISPATCH;
      out.pdispVal = nullptr;
      std::shared_ptr<Object> object;
      try {
        object = value.ToObject();
      } catch (const Error&) {
        break;  // Nothing
      }
      // Found by a cast across to the second base, since Object itself says nothing of a dispatch
      // pointer.
      const auto* dispatched = dynamic_cast<const Dispatched*>(object.get());
      if (!dispatched) {
        throw Error(ErrorKind::TypeMismatch, "only objects of the client can be handed to it");
      }
      out.pdispVal = dispatched->DispatchPointer();
      // The result releases one reference when it is cleared, so it must take one of its own here.
      if (out.pdispVal) out.pdispVal->AddRef();
      break;
    }
  }
  return result;
}

Variant FromComVariant(const VARIANT& value) {
  if ((value.vt & VT_BYREF) == 0) return FromDirect(value);
  const ComVariant direct = Direct(value);
  return FromDirect(direct.Get());
}

std::string TextOf(const VARIANT& value) {
  const Variant converted = FromComVariant(value);
  // Empty and Null read as an empty text. A number is not turned into text; it fails.
  if (converted.IsEmpty()) return {};
  if (const std::string* text = converted.AsText()) return *text;
  // The type reported is that of the original value: a reference to a VT_I4 is named 16387, not 3.
  ThrowTypeMismatch(value.vt);
}

std::int32_t LongOf(const VARIANT& value) {
  const Variant converted = FromComVariant(value);
  // Only objects are refused here; for every other kind ToInt32 decides what converts.
  if (converted.GetKind() == Variant::Kind::Object) ThrowTypeMismatch(value.vt);
  return converted.ToInt32();
}

bool BoolOf(const VARIANT& value) {
  const Variant converted = FromComVariant(value);
  if (converted.GetKind() == Variant::Kind::Object) ThrowTypeMismatch(value.vt);
  return converted.ToBool();
}

DateTime DateOf(const VARIANT& value) {
  const Variant converted = FromComVariant(value);
  // No conversion is tried: numbers, texts and empty values fail as well.
  if (const DateTime* date = converted.AsDate()) return *date;
  ThrowTypeMismatch(value.vt);
}

ComRef<IDispatch> DispatchOf(const VARIANT& value) {
  // The temporary copy lives until the inner call has built its result, so the pointer is still
  // held while it is being read.
  if (value.vt & VT_BYREF) return DispatchOf(Direct(value).Get());
  switch (value.vt) {
    case VT_EMPTY:
    case VT_NULL:
      return {};
    case VT_DISPATCH:
      return ComRef<IDispatch>::Share(value.pdispVal);
    case VT_UNKNOWN: {
      ComRef<IDispatch> dispatch;
      // A null pointer skips the query and yields an empty reference, while an object that has no
      // IDispatch is a type mismatch.
      if (value.punkVal && FAILED(value.punkVal->QueryInterface(
                               IID_IDispatch, reinterpret_cast<void**>(dispatch.Receive())))) {
        ThrowTypeMismatch(value.vt);
      }
      return dispatch;
    }
    default:
      ThrowTypeMismatch(value.vt);
  }
}

}  // namespace ferrymark::com
