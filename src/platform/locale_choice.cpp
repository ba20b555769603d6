#include "ferrymark/platform/locale.h"

#include <cstdlib>

#ifdef _WIN32
#include <windows.h>
#endif

// What every platform's locale shares: which locale the environment asks for. The conversions
// themselves are the platform's (locale_icu.cpp, locale_oleaut.cpp).
namespace ferrymark {

namespace {

#ifdef _WIN32
// The locale the user chose in Windows' settings, as "en_US"; empty when Windows gives none.
std::string UserDefaultLocaleName() {
  wchar_t wide[LOCALE_NAME_MAX_LENGTH] = {};
  if (GetUserDefaultLocaleName(wide, LOCALE_NAME_MAX_LENGTH) == 0) return {};
  std::string name;
  for (const wchar_t* c = wide; *c != L'\0'; ++c) {
    if (*c > 0x7F) return {};
    name += *c == L'-' ? '_' : static_cast<char>(*c);
  }
  return name;
}
#endif

bool IsSet(const char* value) {
  return value != nullptr && *value != '\0';
}

}  // namespace

Locale Locale::FromEnvironment(std::optional<std::string_view> overrideName) {
  if (overrideName && !overrideName->empty()) {
    const std::string name(*overrideName);
    return Locale(ChooseLocaleName(name.c_str(), nullptr, nullptr));
  }
  const char* lcAll = std::getenv("LC_ALL");
  const char* lcTime = std::getenv("LC_TIME");
  const char* lang = std::getenv("LANG");
#ifdef _WIN32
  // Windows users choose their locale in the system's settings, which the environment seldom
  // repeats.
  if (!IsSet(lcAll) && !IsSet(lcTime) && !IsSet(lang)) {
    if (const std::string user = UserDefaultLocaleName(); !user.empty()) return Locale(user);
  }
#endif
  return Locale(ChooseLocaleName(lcAll, lcTime, lang));
}

const std::string& Locale::Name() const {
  return name_;
}

std::string ChooseLocaleName(const char* lcAll, const char* lcTime, const char* lang) {
  std::string name;
  for (const char* value : {lcAll, lcTime, lang}) {
    if (IsSet(value)) {
      name = value;
      break;
    }
  }
  // A name that is all codeset or modifier ("../x", ".UTF-8") is left whole, for the locale to
  // refuse: it names no locale, and en_US in its place would hide the mistake.
  if (const auto cut = name.find_first_of(".@"); cut != 0) name = name.substr(0, cut);
  if (name.empty() || name == "C" || name == "POSIX") return "en_US";
  return name;
}

}  // namespace ferrymark
