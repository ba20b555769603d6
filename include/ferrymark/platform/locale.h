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
  // ICU takes microseconds for a conversion, and a pass converts a date for nearly every field
  // it moves. Where the locale writes its short date and medium time with numbers, AM/PM
  // markers and fixed text only, the shortcut writes them itself and reads back exactly that
  // text itself, as ICU would (held against ICU when the locale is built); any other text goes
  // to ICU. IcuOnly, every conversion goes to ICU: the reference the shortcut is tested against.
  // On Windows the platform's automation library (oleaut32) does every conversion: there is no
  // shortcut, and the choice has no effect.
  enum class Conversions { Shortcut, IcuOnly };

  // A locale name such as "en_US" or "de_DE" (on Windows, the locale Windows calls "en-US").
  // Throws ferrymark::Error when ICU, or on Windows the system, has no data for it.
  explicit Locale(std::string_view name, Conversions conversions = Conversions::Shortcut);
  ~Locale();
  Locale(Locale&&) noexcept;
  Locale& operator=(Locale&&) noexcept;
  Locale(const Locale&) = delete;
  Locale& operator=(const Locale&) = delete;

  // The first non-empty of LC_ALL, LC_TIME and LANG, or overrideName when given.
  static Locale FromEnvironment(std::optional<std::string_view> overrideName = std::nullopt);

  const std::string& Name() const;
  // Whether Render and Parse take the shortcut for this locale's own forms.
  bool HasNumericShortcut() const;

  // The short date with a four-digit year, then a blank and the medium time unless the time is
  // midnight. Plain ASCII blanks throughout. Whatever it writes, Parse reads back as the value.
  // On Windows: oleaut32's text for the locale's LCID (docs/WINDOWS.md, "Differences from the
  // Linux build").
  std::string Render(DateTime value) const;

  // Strict: the whole text must be one of the accepted date forms, optionally with a time.
  // On Windows oleaut32 decides, which is more lenient (docs/WINDOWS.md, "Differences from the
  // Linux build").
  std::optional<DateTime> Parse(std::string_view text) const;

  bool IsDateText(std::string_view text) const { return Parse(text).has_value(); }

 private:
  // What converts: ICU's formatters, or on Windows the locale's LCID.
  struct Formatters;
  std::string name_;
  std::unique_ptr<Formatters> formatters_;
};

// The locale name the environment asks for: the first non-empty of the three values, stripped of
// ".codeset" and "@modifier"; C, POSIX or nothing means en_US.
std::string ChooseLocaleName(const char* lcAll, const char* lcTime, const char* lang);

}  // namespace ferrymark
