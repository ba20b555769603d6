/*
 * Moves the control's properties between its own Variant values and the host's storage, either key
 * by key through an IPropertyBag or as one binary record in an IStream. For the stream,
 * SaveToStream and LoadFromStream mirror each other through the Put and Take pairs, so a change to
 * the order or width of a field on one side must be made on the other too. The stream is read and
 * written from its current position, without seeking. Failures are thrown as exceptions that say
 * what was being read or written.
 */
#include "activex/persistence.h"

#include <oleauto.h>

#include <cstdint>
#include <string>
#include <vector>

#include "activex/com_values.h"
#include "com/errors.h"
#include "ferrymark/platform/error.h"

namespace ferrymark::activex {
namespace {

using com::ThrowFailedCall;

// On a little-endian machine the low byte, 0x46, goes first, so the record opens with the letters
// in reading order.
constexpr std::uint32_t kSignature = 0x314B4D46;  // "FMK1"
// More keys than the control has ever written means the stream holds something else.
constexpr std::uint32_t kMostKeys = 64;
// The longest text a stream takes, in UTF-16 units, on saving and loading alike: a damaged length
// must not make loading allocate gigabytes, and what saving writes must always load again.
constexpr std::uint32_t kLongestText = 64 * 1024 * 1024;

[[noreturn]] void Damaged(const std::string& what) {
  throw Error("The control's saved properties in the stream are damaged: " + what);
}

// Reads and writes of plain values and texts on the stream.
class Record {
 public:
  explicit Record(IStream& stream) : stream_(stream) {}

  // Copies the value's bytes as they lie in memory, so T must be a plain type of the same width in
  // 32-bit and 64-bit builds; a pointer or size_t would make the two unable to read each other's
  // streams.
  template <typename T>
  void Put(T value) {
    Write(&value, sizeof value);
  }
  template <typename T>
  T Take(const char* what) {
    T value{};
    Read(&value, sizeof value, what);
    return value;
  }
  // The length counts UTF-16 units, not bytes, and no terminator is written; text with embedded
  // nulls therefore survives.
  void PutText(const wchar_t* text, std::uint32_t length) {
    Put(length);
    Write(text, length * sizeof(wchar_t));
  }
  std::wstring TakeText(const char* what) {
    const auto length = Take<std::uint32_t>(what);
    // Checked before the string is allocated. The limit of 67,108,864 units is 134,217,728 bytes,
    // so the byte count below also fits in 32 bits.
    if (length > kLongestText) Damaged(std::string(what) + " is longer than any saved text");
    std::wstring text(length, L'\0');
    Read(text.data(), length * sizeof(wchar_t), what);
    return text;
  }

 private:
  void Write(const void* data, std::uint32_t size) {
    ULONG written = 0;
    const HRESULT result = stream_.Write(data, size, &written);
    if (FAILED(result)) ThrowFailedCall("Writing the control's properties to the stream", result);
    if (written != size) throw Error("The stream took only part of the control's properties");
  }
  void Read(void* data, std::uint32_t size, const char* what) {
    ULONG read = 0;
    const HRESULT result = stream_.Read(data, size, &read);
    if (FAILED(result)) ThrowFailedCall("Reading the control's properties from the stream", result);
    // A stream may report success at its end and simply deliver fewer bytes, so the count has to
    // be compared as well as the result.
    if (read != size) Damaged(std::string(what) + " ends early");
  }

  IStream& stream_;
};

// Writes one mark byte, 1 for an object and 0 for a null pointer, and after a 1 whatever
// OleSaveToStream writes: the object's class id, then its own data. The object must support
// IPersistStream.
void PutObject(Record& record, IStream& stream, IDispatch* object) {
  record.Put<std::uint8_t>(object ? 1 : 0);
  if (!object) return;
  ComRef<IPersistStream> persist;
  HRESULT result =
      object->QueryInterface(IID_IPersistStream, reinterpret_cast<void**>(persist.Receive()));
  if (FAILED(result))
    ThrowFailedCall("An object among the control's properties cannot be saved", result);
  result = OleSaveToStream(persist.Get(), &stream);
  if (FAILED(result)) ThrowFailedCall("Saving the control's font to the stream", result);
}

ComVariant TakeObject(Record& record, IStream& stream) {
  ComVariant value;
  // The type is set first, so a null object comes back as a null VT_DISPATCH and not as an empty
  // value, and a loaded pointer lands in a variant already marked as holding it.
  value.Get().vt = VT_DISPATCH;
  value.Get().pdispVal = nullptr;
  if (record.Take<std::uint8_t>("an object's mark") == 0) return value;
  const HRESULT result =
      OleLoadFromStream(&stream, IID_IDispatch, reinterpret_cast<void**>(&value.Get().pdispVal));
  if (FAILED(result)) ThrowFailedCall("Loading the control's font from the stream", result);
  return value;
}

// Writes the type in two bytes, then the value in that type's own width. For example, a VT_BOOL
// takes 2 + 2 bytes, a VT_I4 2 + 4 and a VT_EMPTY just the 2. A type added here needs its case in
// TakeValue as well.
void PutValue(Record& record, IStream& stream, const VARIANT& value) {
  record.Put<std::uint16_t>(value.vt);
  switch (value.vt) {
    case VT_EMPTY:
      break;
    case VT_I2:
      record.Put(value.iVal);
      break;
    case VT_BOOL:
      record.Put(value.boolVal);
      break;
    case VT_I4:
      record.Put(value.lVal);
      break;
    case VT_R8:
      record.Put(value.dblVal);
      break;
    case VT_DATE:
      record.Put(value.date);
      break;
    case VT_BSTR:
      record.PutText(value.bstrVal, SysStringLen(value.bstrVal));
      break;
    case VT_DISPATCH:
      PutObject(record, stream, value.pdispVal);
      break;
    default:
      throw Error("A value of type " + std::to_string(value.vt) +
                  " cannot be saved among the control's properties");
  }
}

ComVariant TakeValue(Record& record, IStream& stream) {
  ComVariant value;
  VARIANT& out = value.Get();
  const auto type = record.Take<std::uint16_t>("a value's type");
  switch (type) {
    case VT_EMPTY:
      break;
    case VT_I2:
      out.iVal = record.Take<SHORT>("a 16-bit value");
      break;
    case VT_BOOL:
      out.boolVal = record.Take<VARIANT_BOOL>("a boolean");
      break;
    case VT_I4:
      out.lVal = record.Take<LONG>("a 32-bit value");
      break;
    case VT_R8:
      out.dblVal = record.Take<double>("a number");
      break;
    case VT_DATE:
      out.date = record.Take<DATE>("a date");
      break;
    case VT_BSTR: {
      const std::wstring text = record.TakeText("a text");
      // Allocated by length, so nulls inside the text are kept.
      out.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
      break;
    }
    case VT_DISPATCH:
      return TakeObject(record, stream);
    default:
      Damaged("a value has the unknown type " + std::to_string(type));
  }
  // Set last: if a read above throws, the variant has not yet been marked as holding a value that
  // was never filled in.
  out.vt = type;
  return value;
}

}  // namespace

Variant HostPropertyBag::ReadProperty(std::string_view name, const Variant& defaultValue) {
  const std::wstring key = Wide(std::string(name));
  ComVariant value;
  // The type wanted: an object for an object, else whatever the bag holds.
  if (defaultValue.GetKind() == Variant::Kind::Object) value.Get().vt = VT_DISPATCH;
  const HRESULT result = bag_.Read(key.c_str(), &value.Get(), log_);
  // Only this result falls back to the default; other failures are thrown, so a broken bag is not
  // mistaken for one without the key.
  if (result == E_INVALIDARG) return defaultValue;  // the bag has no such key
  if (FAILED(result)) {
    ThrowFailedCall("The container's property bag, reading \"" + std::string(name) + "\"", result);
  }
  return FromComValue(value.Get());
}

void HostPropertyBag::WriteProperty(std::string_view name, const Variant& value,
                                    const Variant& /*defaultValue*/) {
  // Every key is written, its default included: a bag cannot be told a key's default, and a
  // later read then finds what was written.
  const std::wstring key = Wide(std::string(name));
  ComVariant written = ToComValue(value);
  const HRESULT result = bag_.Write(key.c_str(), &written.Get());
  if (FAILED(result)) {
    ThrowFailedCall("The container's property bag, writing \"" + std::string(name) + "\"", result);
  }
}

// Every saved text must load again: a text over the limit fails the save, before anything is
// written, rather than leaving a stream that loses every property when it is read.
void CheckSavable(const std::string& key, const VARIANT& value) {
  // Only texts have a limit. SysStringLen gives 0 for a null BSTR, so a null text passes.
  if (value.vt != VT_BSTR || SysStringLen(value.bstrVal) <= kLongestText) return;
  throw Error("The control's \"" + key + "\" holds " + std::to_string(SysStringLen(value.bstrVal)) +
              " characters, more than the " + std::to_string(kLongestText) +
              " a saved text may hold; nothing was saved");
}

void SaveToStream(const control::MemoryPropertyBag& bag, IStream& stream) {
  // All values are converted and checked in a first pass, before the signature goes out, so one
  // that cannot be converted or is too long leaves the stream untouched. The entries stay in the
  // order of Writes(), which lets the second pass pair names and values by index.
  std::vector<ComVariant> values;
  values.reserve(bag.Writes().size());
  for (const auto& written : bag.Writes()) {
    values.push_back(ToComValue(written.value));
    CheckSavable(written.name, values.back().Get());
  }
  Record record(stream);
  record.Put(kSignature);
  // Signature and count make 8 bytes. A single key "Enabled" holding a VT_BOOL then adds 4 + 14
  // for its name and 2 + 2 for its value, 30 bytes in all.
  record.Put(static_cast<std::uint32_t>(bag.Writes().size()));
  for (std::size_t index = 0; index < values.size(); ++index) {
    const std::wstring name = Wide(bag.Writes()[index].name);
    record.PutText(name.c_str(), static_cast<std::uint32_t>(name.size()));
    PutValue(record, stream, values[index].Get());
  }
}

control::MemoryPropertyBag LoadFromStream(IStream& stream) {
  Record record(stream);
  if (record.Take<std::uint32_t>("the signature") != kSignature) {
    Damaged("the stream does not start with the control's signature");
  }
  const auto count = record.Take<std::uint32_t>("the number of keys");
  // Tested before the loop, so a damaged count is reported as such and not as some key that ends
  // early.
  if (count > kMostKeys) Damaged("it claims " + std::to_string(count) + " keys");
  control::MemoryPropertyBag bag;
  for (std::uint32_t index = 0; index < count; ++index) {
    const std::wstring name = record.TakeText("a key's name");
    const ComVariant value = TakeValue(record, stream);
    // Keys are gathered in a local bag, so an exception halfway through gives the caller no partly
    // filled one.
    bag.Set(com::Utf8Text(name.data(), name.size()), FromComValue(value.Get()));
  }
  return bag;
}

}  // namespace ferrymark::activex
