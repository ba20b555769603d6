// Dates to and from text on Windows: the platform's automation conversions (oleaut32), always with
// the LCID of the chosen locale, never the thread's or the user's settings.
#include <windows.h>
// After windows.h, which it needs.
#include <oleauto.h>

#include <cstdio>
#include <string>

#include "ferrymark/platform/error.h"
#include "ferrymark/platform/locale.h"
#include "ferrymark/platform/ole_date.h"

namespace ferrymark {
namespace {

// The locale's own formats as shipped, not what a user customised in the control panel: the same
// name gives the same texts on every machine.
constexpr ULONG kConversionFlags = LOCALE_NOUSEROVERRIDE;

std::wstring Widened(std::string_view text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int length =
      MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
  if (length <= 0) return {};
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, wide.data(), length);
  return wide;
}

std::string Narrowed(const wchar_t* text, std::size_t size) {
  if (size == 0) return {};
  const int wideSize = static_cast<int>(size);
  const int length = WideCharToMultiByte(CP_UTF8, 0, text, wideSize, nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, wideSize, narrow.data(), length, nullptr, nullptr);
  return narrow;
}

// Windows names locales "en-US" where the environment says "en_US".
LCID LcidOf(const std::string& name) {
  std::string windowsName;
  for (const char c : name) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                         (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!allowed) {
      windowsName.clear();
      break;
    }
    windowsName += c == '_' ? '-' : c;
  }
  const LCID lcid = windowsName.empty() ? 0 : LocaleNameToLCID(Widened(windowsName).c_str(), 0);
  // Names Windows does not know come back as 0 or as the placeholder of custom locales.
  if (lcid == 0 || lcid == LOCALE_CUSTOM_UNSPECIFIED || lcid == LOCALE_CUSTOM_DEFAULT) {
    throw Error("The locale \"" + name +
                "\" is unknown to Windows, so dates cannot be read or written in it. Choose a "
                "locale such as en_US, en_GB or de_DE through LC_ALL, LC_TIME or LANG, or the "
                "--locale option.");
  }
  return lcid;
}

class Bstr {
 public:
  Bstr() = default;
  ~Bstr() { SysFreeString(text_); }
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;

  BSTR* Out() { return &text_; }
  std::wstring_view View() const { return {text_, SysStringLen(text_)}; }

 private:
  BSTR text_ = nullptr;
};

// Some locales put a no-break or narrow no-break space before AM/PM; hosts type and store ASCII
// blanks.
std::string WithAsciiBlanks(std::wstring_view text) {
  std::wstring blanks(text);
  for (wchar_t& c : blanks) {
    if (c == L'\u00A0' || c == L'\u202F') c = L' ';
  }
  return Narrowed(blanks.data(), blanks.size());
}

std::string HexCode(HRESULT result) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(result));
  return text;
}

// The ISO date, and the time unless it is midnight: the form oleaut32 reads in every locale.
std::string IsoForm(DateTime value) {
  const CivilTime civil = value.ToCivil();
  char text[32];
  if (value.IsMidnight()) {
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", civil.year, civil.month, civil.day);
  } else {
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", civil.year, civil.month,
                  civil.day, civil.hour, civil.minute, civil.second);
  }
  return text;
}

}  // namespace

struct Locale::Formatters {
  LCID lcid = 0;
};

// Conversions does not apply here: oleaut32 does every conversion, so there is no shortcut.
Locale::Locale(std::string_view name, Conversions /*conversions*/)
    : formatters_(std::make_unique<Formatters>()) {
  name_ = std::string(name);
  formatters_->lcid = LcidOf(name_);
}

Locale::~Locale() = default;
Locale::Locale(Locale&&) noexcept = default;
Locale& Locale::operator=(Locale&&) noexcept = default;

bool Locale::HasNumericShortcut() const {
  return false;
}

// oleaut32 writes the short date and the long time and leaves the time out at midnight. Four
// digits of year are asked for, whatever the locale's short date shows. On the day 0 of the
// automation date, 30 December 1899, it writes the time alone, as the platform always has.
//
// Some locales' texts do not read back (under Wine 8: ko-KR and hu-HU end the date with a dot,
// zh-TW puts its AM/PM marker before the time, fi-FI and da-DK write the time with dots, ar-SA
// adds direction marks). Every text written must read back as the same value, so such a text
// gives way to the ISO form.
std::string Locale::Render(DateTime value) const {
  Bstr text;
  const HRESULT result = VarBstrFromDate(ToOleDate(value), formatters_->lcid,
                                         kConversionFlags | VAR_FOURDIGITYEARS, text.Out());
  if (FAILED(result)) {
    throw Error("The date " + IsoForm(value) + " could not be written as text in the locale " +
                name_ + " (oleaut32 error " + HexCode(result) + ")");
  }
  std::string rendered = WithAsciiBlanks(text.View());
  if (Parse(rendered) != value) return IsoForm(value);
  return rendered;
}

std::optional<DateTime> Locale::Parse(std::string_view text) const {
  // A NUL would end the text early for oleaut32, which would then read only its start.
  if (text.empty() || text.find('\0') != std::string_view::npos) return std::nullopt;
  const std::wstring wide = Widened(text);
  if (wide.empty()) return std::nullopt;
  DATE date = 0;
  // The text is not changed; the signature only lacks const.
  if (FAILED(VarDateFromStr(const_cast<wchar_t*>(wide.c_str()), formatters_->lcid, kConversionFlags,
                            &date))) {
    return std::nullopt;
  }
  return FromOleDate(date);
}

}  // namespace ferrymark
