#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ferrymark/platform/date_time.h"

namespace ferrymark {

// The user's locale for converting dates to and from text. Chosen once and handed to whatever
// converts dates; nothing else reads the environment.
class Locale {
 public:
  // An ICU locale name such as "en_US" or "de_DE". Throws ferrymark::Error when ICU has no data
  // for it.
  explicit Locale(std::string_view name);
  ~Locale();
  Locale(Locale&&) noexcept;
  Locale& operator=(Locale&&) noexcept;
  Locale(const Locale&) = delete;
  Locale& operator=(const Locale&) = delete;

  // The first non-empty of LC_ALL, LC_TIME and LANG, or overrideName when given.
  static Locale FromEnvironment(std::optional<std::string_view> overrideName = std::nullopt);

  const std::string& Name() const;

  // The short date with a four-digit year, then a blank and the medium time unless the time is
  // midnight. Plain ASCII blanks throughout.
  std::string Render(DateTime value) const;

  // Strict: the whole text must be one of the accepted date forms, optionally with a time.
  std::optional<DateTime> Parse(std::string_view text) const;

  bool IsDateText(std::string_view text) const { return Parse(text).has_value(); }

 private:
  struct Formatters;
  std::unique_ptr<Formatters> formatters_;
};

// The locale name the environment asks for: the first non-empty of the three values, stripped of
// ".codeset" and "@modifier"; C, POSIX or nothing means en_US.
std::string ChooseLocaleName(const char* lcAll, const char* lcTime, const char* lang);

}  // namespace ferrymark
