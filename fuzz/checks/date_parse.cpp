/*
 * Parses the input in three locales and, wherever one accepts it, requires a four-digit year, a
 * rendering that parses back to the same value, and indifference to surrounding blanks.
 */
#include <memory>
#include <string>
#include <vector>

#include "checks.h"
#include "ferrymark/platform/locale.h"
#include "require.h"

namespace ferrymark::fuzz {
namespace {

// Month first, day first, and the AM/PM marker before the time.
const std::vector<std::unique_ptr<Locale>>& Locales() {
  // Built once, as fuzzing calls this for each input, and never deleted, so no destructor runs at
  // exit.
  static const auto* locales = [] {
    auto* built = new std::vector<std::unique_ptr<Locale>>();
    for (const char* name : {"en_US", "de_DE", "ko_KR"}) {
      built->push_back(std::make_unique<Locale>(name));
    }
    return built;
  }();
  return *locales;
}

}  // namespace

void CheckDateParse(std::string_view input) {
  for (const auto& locale : Locales()) {
    const std::string where = " (" + locale->Name() + ")";
    const auto value = locale->Parse(input);
    // Refusing an input breaks no rule; the other locales are still tried.
    if (!value) continue;
    const int year = value->ToCivil().year;
    Require(year >= 1000 && year <= 9999, "an accepted date has a year of four digits" + where);
    const std::string rendered = locale->Render(*value);
    Require(locale->Parse(rendered) == value,
            "what a date renders as parses back to it: \"" + rendered + "\"" + where);
    Require(locale->Parse(" " + std::string(input) + " ") == value,
            "blanks around a date change nothing" + where);
  }
}

}  // namespace ferrymark::fuzz
