#include "ferrymark/platform/locale.h"

#include <unicode/datefmt.h>
#include <unicode/gregocal.h>
#include <unicode/locid.h>
#include <unicode/parsepos.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "ferrymark/platform/error.h"

namespace ferrymark {
namespace {

using Format = std::unique_ptr<icu::SimpleDateFormat>;

constexpr int kFirstAcceptedYear = 1000;
constexpr int kLastAcceptedYear = 9999;

void ThrowOnFailure(UErrorCode status, const std::string& what) {
  if (U_FAILURE(status)) throw Error(what + " failed in ICU: " + u_errorName(status));
}

std::string ToUtf8(const icu::UnicodeString& text) {
  std::string result;
  text.toUTF8String(result);
  return result;
}

// ICU puts U+202F before AM/PM and U+00A0 in some patterns; hosts type and store ASCII blanks.
icu::UnicodeString WithAsciiBlanks(icu::UnicodeString text) {
  text.findAndReplace(icu::UnicodeString(static_cast<UChar32>(0x202F)), u" ");
  text.findAndReplace(icu::UnicodeString(static_cast<UChar32>(0x00A0)), u" ");
  return text;
}

// Rewrites each unquoted run of a pattern letter through replace(letter, runLength).
template <typename Replace>
icu::UnicodeString RewriteFields(const icu::UnicodeString& pattern, Replace replace) {
  icu::UnicodeString result;
  bool quoted = false;
  for (int32_t i = 0; i < pattern.length();) {
    const char16_t c = pattern.charAt(i);
    const bool isLetter = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
    if (c == u'\'') quoted = !quoted;
    if (quoted || !isLetter) {
      result.append(c);
      ++i;
      continue;
    }
    int32_t end = i;
    while (end < pattern.length() && pattern.charAt(end) == c) ++end;
    result.append(replace(c, end - i));
    i = end;
  }
  return result;
}

icu::UnicodeString Repeat(char16_t letter, int count) {
  icu::UnicodeString run;
  for (int i = 0; i < count; ++i) run.append(letter);
  return run;
}

// Four-digit years always: the short styles of en_US and de_DE would write 4501 as "01".
icu::UnicodeString WithFullYear(const icu::UnicodeString& pattern) {
  return RewriteFields(pattern, [](char16_t letter, int count) {
    return letter == u'y' ? icu::UnicodeString(u"yyyy") : Repeat(letter, count);
  });
}

// Strict ICU insists on the padding a pattern shows ("dd" refuses "5"), while people write 5/3/2008
// as readily as 05/03/2008.
icu::UnicodeString ForParsing(const icu::UnicodeString& pattern) {
  return WithAsciiBlanks(RewriteFields(WithFullYear(pattern), [](char16_t letter, int count) {
    const bool padded = count == 2 && icu::UnicodeString(u"dMHh").indexOf(letter) >= 0;
    return Repeat(letter, padded ? 1 : count);
  }));
}

// ICU writes flexible day periods ("B": "in the evening", zh_TW) but cannot read them back; the
// plain AM/PM marker says the same and reads back.
icu::UnicodeString WithReadableDayPeriods(const icu::UnicodeString& pattern) {
  return RewriteFields(pattern, [](char16_t letter, int count) {
    return letter == u'B' || letter == u'b' ? icu::UnicodeString(u"a") : Repeat(letter, count);
  });
}

icu::UnicodeString StylePattern(const icu::Locale& locale, icu::DateFormat::EStyle dateStyle,
                                icu::DateFormat::EStyle timeStyle) {
  std::unique_ptr<icu::DateFormat> format(
      icu::DateFormat::createDateTimeInstance(dateStyle, timeStyle, locale));
  const auto* simple = dynamic_cast<const icu::SimpleDateFormat*>(format.get());
  if (simple == nullptr) {
    throw Error("ICU offers no date pattern for the locale " + std::string(locale.getName()));
  }
  icu::UnicodeString pattern;
  simple->toPattern(pattern);
  return pattern;
}

bool IsLocaleNameText(std::string_view name) {
  if (name.empty()) return false;
  for (const char c : name) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                         (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!allowed) return false;
  }
  return true;
}

bool LanguageHasData(const icu::Locale& requested) {
  int32_t count = 0;
  const icu::Locale* available = icu::Locale::getAvailableLocales(count);
  for (int32_t i = 0; i < count; ++i) {
    if (std::strcmp(available[i].getLanguage(), requested.getLanguage()) == 0) return true;
  }
  return false;
}

// ICU answers an unknown name with the default locale's data instead of failing, so a typing
// error would silently turn into other date orders: check the language and region ourselves.
icu::Locale KnownLocale(std::string_view name) {
  const std::string text(name);
  const icu::Locale locale(text.c_str());
  // Numeric regions (419 Latin America, 001 world) have data but no ISO 3166 code.
  const std::string_view region = locale.getCountry();
  const bool regionKnown = region.empty() || std::strlen(locale.getISO3Country()) != 0 ||
                           region.find_first_not_of("0123456789") == std::string_view::npos;
  if (!IsLocaleNameText(name) || locale.isBogus() || std::strlen(locale.getLanguage()) == 0 ||
      !LanguageHasData(locale) || !regionKnown) {
    throw Error("The locale \"" + text +
                "\" is unknown to ICU, so dates cannot be read or written in it. Choose an "
                "installed locale such as en_US, en_GB or de_DE through LC_ALL, LC_TIME or LANG, "
                "or the --locale option.");
  }
  return locale;
}

// Wall-clock values on a proleptic Gregorian calendar: GMT has no DST gaps to fall into, and
// without moving the change dates before 1582 would come back Julian.
Format MakePrototype(const icu::Locale& locale, const icu::UnicodeString& pattern) {
  UErrorCode status = U_ZERO_ERROR;
  auto calendar =
      std::make_unique<icu::GregorianCalendar>(icu::TimeZone::getGMT()->clone(), locale, status);
  ThrowOnFailure(status, "Creating a calendar");
  calendar->setGregorianChange(-std::numeric_limits<double>::infinity(), status);
  ThrowOnFailure(status, "Setting the Gregorian change");
  auto format = std::make_unique<icu::SimpleDateFormat>(pattern, locale, status);
  ThrowOnFailure(status, "Creating a date format");
  format->adoptCalendar(calendar.release());
  format->setLenient(false);
  format->setBooleanAttribute(UDAT_PARSE_PARTIAL_LITERAL_MATCH, false, status);
  format->setBooleanAttribute(UDAT_PARSE_MULTIPLE_PATTERNS_FOR_MATCH, false, status);
  ThrowOnFailure(status, "Making a date format strict");
  return format;
}

Format WithPattern(const icu::SimpleDateFormat& prototype, const icu::UnicodeString& pattern) {
  Format format(prototype.clone());
  format->applyPattern(pattern);
  return format;
}

void AddOnce(std::vector<icu::UnicodeString>& patterns, const icu::UnicodeString& pattern) {
  for (const auto& existing : patterns) {
    if (existing == pattern) return;
  }
  patterns.push_back(pattern);
}

// A day, a month or a time part has one or two digits and a year four; any other run means the
// text was not meant as a date, however a pattern might stretch to read it.
bool HasDateLikeDigitRuns(std::string_view text) {
  std::size_t run = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      ++run;
      continue;
    }
    if (run == 3 || run > 4) return false;
    run = 0;
  }
  return true;
}

constexpr double kMillisecondsPerSecond = 1000.0;

UDate ToUDate(DateTime value) {
  return static_cast<double>(value.Seconds()) * kMillisecondsPerSecond;
}

DateTime FromUDate(UDate milliseconds) {
  return DateTime::FromSeconds(
      static_cast<std::int64_t>(std::floor(milliseconds / kMillisecondsPerSecond)));
}

}  // namespace

struct Locale::Formatters {
  std::string name;
  Format renderDate;
  Format renderTime;
  std::vector<Format> parsers;
};

Locale::Locale(std::string_view name) : formatters_(std::make_unique<Formatters>()) {
  const icu::Locale locale = KnownLocale(name);
  formatters_->name = locale.getName();

  const icu::UnicodeString shortDate =
      StylePattern(locale, icu::DateFormat::kShort, icu::DateFormat::kNone);
  const icu::UnicodeString mediumTime = WithReadableDayPeriods(
      StylePattern(locale, icu::DateFormat::kNone, icu::DateFormat::kMedium));
  const Format prototype = MakePrototype(locale, shortDate);
  formatters_->renderDate = WithPattern(*prototype, WithFullYear(shortDate));
  formatters_->renderTime = WithPattern(*prototype, mediumTime);

  std::vector<icu::UnicodeString> dates;
  AddOnce(dates, ForParsing(shortDate));
  AddOnce(dates, u"yyyy-M-d");
  AddOnce(dates, u"yyyy/M/d");
  AddOnce(dates, ForParsing(StylePattern(locale, icu::DateFormat::kLong, icu::DateFormat::kNone)));
  AddOnce(dates,
          ForParsing(StylePattern(locale, icu::DateFormat::kMedium, icu::DateFormat::kNone)));

  // The locale's own medium time as well, so that whatever Render writes reads back (ko_KR puts the
  // AM/PM marker first).
  std::vector<icu::UnicodeString> times{u"h:mm a", u"h:mm:ss a", u"H:mm", u"H:mm:ss"};
  AddOnce(times, ForParsing(mediumTime));

  for (const auto& date : dates) {
    formatters_->parsers.push_back(WithPattern(*prototype, date));
    for (const auto& time : times) {
      formatters_->parsers.push_back(WithPattern(*prototype, date + u" " + time));
    }
  }
}

Locale::~Locale() = default;
Locale::Locale(Locale&&) noexcept = default;
Locale& Locale::operator=(Locale&&) noexcept = default;

Locale Locale::FromEnvironment(std::optional<std::string_view> overrideName) {
  if (overrideName && !overrideName->empty()) {
    const std::string name(*overrideName);
    return Locale(ChooseLocaleName(name.c_str(), nullptr, nullptr));
  }
  return Locale(
      ChooseLocaleName(std::getenv("LC_ALL"), std::getenv("LC_TIME"), std::getenv("LANG")));
}

const std::string& Locale::Name() const {
  return formatters_->name;
}

std::string Locale::Render(DateTime value) const {
  const UDate moment = ToUDate(value);
  icu::UnicodeString text;
  formatters_->renderDate->format(moment, text);
  if (!value.IsMidnight()) {
    text.append(u' ');
    formatters_->renderTime->format(moment, text);
  }
  return ToUtf8(WithAsciiBlanks(text));
}

std::optional<DateTime> Locale::Parse(std::string_view text) const {
  if (!HasDateLikeDigitRuns(text)) return std::nullopt;
  // Blanks around the date carry no meaning, and a padded date is still the date the user meant.
  icu::UnicodeString unicodeText = WithAsciiBlanks(icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size()))));
  unicodeText.trim();
  for (const auto& parser : formatters_->parsers) {
    icu::ParsePosition position(0);
    const UDate moment = parser->parse(unicodeText, position);
    if (position.getErrorIndex() >= 0 || position.getIndex() != unicodeText.length()) continue;
    const DateTime value = FromUDate(moment);
    const int year = value.ToCivil().year;
    if (year >= kFirstAcceptedYear && year <= kLastAcceptedYear) return value;
  }
  return std::nullopt;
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
