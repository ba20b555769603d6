/*
 * Carries values between the client's VARIANTs and the object model's Variant. Inward,
 * FromComVariant reads through a reference and FromDirect chooses the result by type; TextOf,
 * LongOf, BoolOf and DateOf build on it and add their own checks. Outward, ToComVariant picks by
 * kind and leaves texts, longs and booleans to the argument builders. Text is UTF-8 on this side
 * and UTF-16 on the client's, and what cannot be converted throws Error.
 */
#include "stores/automation/variant_conversion.h"

#include <oleauto.h>
#include <windows.h>

#include <algorithm>
#include <limits>

#include "ferrymark/platform/error.h"
#include "ferrymark/platform/ole_date.h"

namespace ferrymark::stores::automation {
namespace {

// Being noreturn, it can end a branch of a function that returns a value.
[[noreturn]] void ThrowTypeMismatch(VARTYPE type) {
  throw Error(std::string(descriptions::kTypeMismatch) + ": the client gave a value of type " +
              std::to_string(type) + ", which has no place here");
}

// The value itself, with a reference read through. (oleaut32 takes its sources as non-const
// pointers but only reads them.)
ComVariant Direct(const VARIANT& value) {
  ComVariant direct;
  const HRESULT result = VariantCopyInd(direct.Receive(), const_cast<VARIANT*>(&value));
  // The original type is reported, reference flag included: a reference to a VT_I4 shows as 16387
  // (0x4000 + 3).
  if (FAILED(result)) ThrowTypeMismatch(value.vt);
  return direct;
}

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
      return Variant(static_cast<std::int16_t>(value.bVal));
    case VT_I1:
      return Variant(static_cast<std::int16_t>(value.cVal));
    case VT_I4:
    case VT_INT:
      return Variant(static_cast<std::int32_t>(value.lVal));
    // Up to 65535, which 16 bits signed cannot hold, so it widens to 32.
    case VT_UI2:
      return Variant(static_cast<std::int32_t>(value.uiVal));
    case VT_UI4:
    case VT_UINT:
      // 2147483647 stays a whole number; 2147483648 becomes a double, which holds every 32-bit
      // value exactly.
      if (value.ulVal <= static_cast<ULONG>(std::numeric_limits<std::int32_t>::max())) {
        return Variant(static_cast<std::int32_t>(value.ulVal));
      }
      return Variant(static_cast<double>(value.ulVal));
    case VT_R4:
      return Variant(static_cast<double>(value.fltVal));
    case VT_R8:
      return Variant(value.dblVal);
    // These share the double as their nearest kind, so digits past its precision are lost: the
    // VT_I8 9007199254740993 arrives as 9007199254740992.
    case VT_CY:
    case VT_DECIMAL:
    case VT_I8:
    case VT_UI8: {
      ComVariant asDouble;
      if (FAILED(VariantChangeType(asDouble.Receive(), const_cast<VARIANT*>(&value), 0, VT_R8))) {
        ThrowTypeMismatch(value.vt);
      }
      return Variant(asDouble.Get().dblVal);
    }
    case VT_BSTR:
      // A null BSTR is a valid empty string. The length comes from the BSTR itself, so a NUL
      // inside the text does not cut it short.
      return Variant(Utf8Text(value.bstrVal, value.bstrVal ? SysStringLen(value.bstrVal) : 0));
    case VT_DATE:
      return Variant(FromOleDate(value.date));
    case VT_DISPATCH:
    case VT_UNKNOWN: {
      ComRef<IDispatch> dispatch = DispatchOf(value);
      // A null pointer stays an object value that refers to nothing, distinct from the empty
      // Variant given for VT_EMPTY.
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

}  // namespace

ComVariant::ComVariant(const ComVariant& other) {
  // VariantCopy clears its destination first, so the value must be initialised or it would free
  // whatever the raw memory seems to hold.
  VariantInit(&value_);
  const HRESULT result = VariantCopy(&value_, const_cast<VARIANT*>(&other.value_));
  if (FAILED(result)) throw Error("Out of memory copying an automation value");
}

std::wstring WideText(std::string_view text) {
  // Empty text also leaves here; MultiByteToWideChar fails when given a size of 0, which would be
  // reported below as bad UTF-8.
  if (IsAscii(text)) return std::wstring(text.begin(), text.end());
  const int size = static_cast<int>(text.size());
  // The first call only measures. With an explicit size no terminator is counted, and the flag
  // makes malformed bytes fail instead of being replaced.
  const int length =
      MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
  if (length <= 0) {
    throw Error("The text \"" + std::string(text.substr(0, 40)) +
                "\" is not UTF-8, so it cannot be handed to the client unchanged");
  }
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, wide.data(), length);
  return wide;
}

std::string Utf8Text(const wchar_t* text, std::size_t length) {
  // A null pointer with length 0 passes as ASCII and gives an empty string.
  if (std::all_of(text, text + length, [](wchar_t c) { return c < 0x80; })) {
    std::string ascii(length, '\0');
    std::transform(text, text + length, ascii.begin(),
                   [](wchar_t c) { return static_cast<char>(c); });
    return ascii;
  }
  const int size = static_cast<int>(length);
  // Without an error flag, an unpaired surrogate becomes U+FFFD: reading is lenient where WideText
  // is strict.
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, size, nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, size, utf8.data(), bytes, nullptr, nullptr);
  return utf8;
}

ComVariant TextArgument(std::string_view text) {
  ComVariant result;
  VARIANT& value = result.Get();
  if (IsAscii(text)) {
    // A null source allocates the characters unfilled, so ASCII is widened straight into the BSTR
    // with no wide string in between.
    value.bstrVal = SysAllocStringLen(nullptr, static_cast<UINT>(text.size()));
    if (value.bstrVal) std::copy(text.begin(), text.end(), value.bstrVal);
  } else {
    const std::wstring wide = WideText(text);
    value.bstrVal = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
  }
  if (!value.bstrVal) throw Error("Out of memory for a text of the client");
  // The type is set only once the string exists, so the throw above leaves no VARIANT claiming a
  // BSTR it lacks.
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
  // VARIANT_TRUE is -1, all bits set, so a plain bool's 1 would not do.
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
      out.vt = VT_DISPATCH;
      // Set before ToObject is tried: if that throws, the result goes out as a VT_DISPATCH holding
      // null.
      out.pdispVal = nullptr;
      std::shared_ptr<Object> object;
      try {
        object = value.ToObject();
      } catch (const Error&) {
        break;  // Nothing
      }
      const auto* dispatched = dynamic_cast<const Dispatched*>(object.get());
      if (!dispatched) {
        throw Error(std::string(descriptions::kTypeMismatch) +
                    ": only objects of the client can be handed to it");
      }
      out.pdispVal = dispatched->DispatchPointer();
      // The VARIANT owns a reference and releases it when cleared; without this one, that release
      // would take the object's own.
      if (out.pdispVal) out.pdispVal->AddRef();
      break;
    }
  }
  return result;
}

Variant FromComVariant(const VARIANT& value) {
  // FromDirect compares the whole type, so a value still carrying VT_BYREF would match no case and
  // be refused.
  if ((value.vt & VT_BYREF) == 0) return FromDirect(value);
  const ComVariant direct = Direct(value);
  return FromDirect(direct.Get());
}

std::string TextOf(const VARIANT& value) {
  const Variant converted = FromComVariant(value);
  // Empty and null read as "", but a number or date is refused rather than turned into text.
  if (converted.IsEmpty()) return {};
  if (const std::string* text = converted.AsText()) return *text;
  ThrowTypeMismatch(value.vt);
}

std::int32_t LongOf(const VARIANT& value) {
  const Variant converted = FromComVariant(value);
  // Objects are refused here with the client's type in the message; the other kinds are left to
  // the conversion rules of ToInt32.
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
  // Only a value already held as a date passes; a text that looks like one is not parsed.
  if (const DateTime* date = converted.AsDate()) return *date;
  ThrowTypeMismatch(value.vt);
}

ComRef<IDispatch> DispatchOf(const VARIANT& value) {
  // Direct removes the reference flag, so this recurses once, and its temporary lives until the
  // inner call has returned.
  if (value.vt & VT_BYREF) return DispatchOf(Direct(value).Get());
  switch (value.vt) {
    case VT_EMPTY:
    case VT_NULL:
      return {};
    case VT_DISPATCH:
      return ComRef<IDispatch>::Share(value.pdispVal);
    case VT_UNKNOWN: {
      ComRef<IDispatch> dispatch;
      // A null pointer skips the query and returns an empty reference; an object that does not
      // offer IDispatch is a type mismatch.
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

}  // namespace ferrymark::stores::automation
