#include "ferrymark/platform/locale.h"

#include <cstdlib>

// What every platform's locale shares: which locale the environment asks for. The conversions
// themselves are the platform's (locale_icu.cpp, locale_oleaut.cpp).
namespace ferrymark {

Locale Locale::FromEnvironment(std::optional<std::string_view> overrideName) {
  if (overrideName && !overrideName->empty()) {
    const std::string name(*overrideName);
    return Locale(ChooseLocaleName(name.c_str(), nullptr, nullptr));
  }
  return Locale(
      ChooseLocaleName(std::getenv("LC_ALL"), std::getenv("LC_TIME"), std::getenv("LANG")));
}

const std::string& Locale::Name() const {
  return name_;
}

std::string ChooseLocaleName(const char* lcAll, const char* lcTime, const char* lang) {
  std::string name;
  for (const char* value : {lcAll, lcTime, lang}) {
    if (value != nullptr && *value != '\0') {
      name = value;
      break;
    }
  }
  name = name.substr(0, name.find_first_of(".@"));
  if (name.empty() || name == "C" || name == "POSIX") return "en_US";
  return name;
}

}  // namespace ferrymark
