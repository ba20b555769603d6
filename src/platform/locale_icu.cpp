#include "ferrymark/platform/locale.h"

#include <unicode/datefmt.h>
#include <unicode/dtfmtsym.h>
#include <unicode/gregocal.h>
#include <unicode/locid.h>
#include <unicode/parsepos.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "ferrymark/platform/error.h"

namespace ferrymark {
namespace {

using Format = std::unique_ptr<icu::SimpleDateFormat>;

constexpr int kFirstAcceptedYear = 1000;
constexpr int kLastAcceptedYear = 9999;

// A two-digit year names a year of the hundred from 1930, as the platform's automation
// conversions read it: 00-29 are 2000-2029, 30-99 are 1930-1999.
constexpr int kFirstTwoDigitYear = 1930;

int YearOfTwoDigits(int twoDigits) {
  const int century = kFirstTwoDigitYear / 100 * 100;
  const int year = century + twoDigits;
  return year < kFirstTwoDigitYear ? year + 100 : year;
}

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

icu::UnicodeString WithYearDigits(const icu::UnicodeString& pattern, int digits) {
  return RewriteFields(pattern, [digits](char16_t letter, int count) {
    return Repeat(letter, letter == u'y' ? digits : count);
  });
}

// Four-digit years always: the short styles of en_US and de_DE would write 4501 as "01".
icu::UnicodeString WithFullYear(const icu::UnicodeString& pattern) {
  return WithYearDigits(pattern, 4);
}

// Strict ICU insists on the padding a pattern shows ("dd" refuses "5"), while people write 5/3/2008
// as readily as 05/03/2008. The year is read with the digits asked for: four, or two for the
// short forms most locales show.
icu::UnicodeString ForParsing(const icu::UnicodeString& pattern, int yearDigits = 4) {
  return WithAsciiBlanks(
      RewriteFields(WithYearDigits(pattern, yearDigits), [](char16_t letter, int count) {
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

constexpr double kMillisecondsPerSecond = 1000.0;

UDate ToUDate(DateTime value) {
  return static_cast<double>(value.Seconds()) * kMillisecondsPerSecond;
}

DateTime FromUDate(UDate milliseconds) {
  return DateTime::FromSeconds(
      static_cast<std::int64_t>(std::floor(milliseconds / kMillisecondsPerSecond)));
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
  format->set2DigitYearStart(ToUDate(DateTime::At(kFirstTwoDigitYear, 1, 1)), status);
  ThrowOnFailure(status, "Setting the first year of two digits");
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

// A day, a month or a time part has one or two digits and a year two or four; any other run means
// the text was not meant as a date, however a pattern might stretch to read it.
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

bool HasFourDigitRun(std::string_view text) {
  std::size_t run = 0;
  for (const char c : text) {
    run = c >= '0' && c <= '9' ? run + 1 : 0;
    if (run == 4) return true;
  }
  return false;
}

// Where a numeric form writes: on the stack, so that a short text costs no allocation at all.
class TextBuffer {
 public:
  static constexpr std::size_t kCapacity = 96;

  void Append(std::string_view text) {
    for (const char c : text) data_[size_++] = c;
  }
  void Append(char c) { data_[size_++] = c; }
  std::string Text() const { return std::string(data_.data(), size_); }

 private:
  std::array<char, kCapacity> data_;
  std::size_t size_ = 0;
};

// The fields a numeric form reads, -1 where the form has none.
struct ReadFields {
  int year = -1;
  int month = -1;
  int day = -1;
  int hour = -1;    // 0..23
  int hour12 = -1;  // 1..12, with pm
  int pm = -1;
  int minute = -1;
  int second = -1;
};

// A date or time pattern made only of numbers, AM/PM markers and fixed text, as the short date
// and medium time of most locales are. It writes what ICU writes for the pattern and reads back
// exactly that text and nothing else, at a small fraction of ICU's cost; every other text is
// left to ICU.
class NumericForm {
 public:
  // nullopt when the pattern holds anything else (month names, weekdays, eras, other hours).
  static std::optional<NumericForm> Of(const icu::UnicodeString& pattern,
                                       std::array<std::string, 2> amPm) {
    NumericForm form;
    form.amPm_ = std::move(amPm);
    bool quoted = false;
    for (int32_t i = 0; i < pattern.length();) {
      const char16_t c = pattern.charAt(i);
      if (c == u'\'') {
        if (i + 1 < pattern.length() && pattern.charAt(i + 1) == u'\'') {
          form.AddLiteral(u"'");
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
        continue;
      }
      const bool isLetter = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
      if (quoted || !isLetter) {
        form.AddLiteral(icu::UnicodeString(c));
        ++i;
        continue;
      }
      int32_t end = i;
      while (end < pattern.length() && pattern.charAt(end) == c) ++end;
      if (!form.AddField(c, end - i)) return std::nullopt;
      i = end;
    }
    if (!form.Consistent() || form.LongestText() > TextBuffer::kCapacity / 2) return std::nullopt;
    return form;
  }

  bool HasDate() const { return Has(Field::Year) && Has(Field::Month) && Has(Field::Day); }
  bool HasTime() const {
    return (Has(Field::Hour24) || Has(Field::Hour12)) && Has(Field::Minute) && Has(Field::Second);
  }
  bool HasDateFields() const { return Has(Field::Year) || Has(Field::Month) || Has(Field::Day); }

  void Append(TextBuffer& out, const CivilTime& civil) const {
    for (const Token& token : tokens_) {
      switch (token.field) {
        case Field::Literal:
          out.Append(token.literal);
          break;
        case Field::AmPm:
          out.Append(amPm_[civil.hour >= 12 ? 1 : 0]);
          break;
        default:
          AppendNumber(out, ValueOf(token.field, civil), token.width);
      }
    }
  }

  // Reads this form from the start of the text; gives the rest of the text, or nullopt when the
  // text does not start with what Append writes.
  std::optional<std::string_view> Read(std::string_view text, ReadFields& fields) const {
    for (const Token& token : tokens_) {
      if (token.field == Field::Literal) {
        if (!StartsWith(text, token.literal)) return std::nullopt;
        text.remove_prefix(token.literal.size());
        continue;
      }
      if (token.field == Field::AmPm) {
        if (StartsWith(text, amPm_[0])) {
          fields.pm = 0;
          text.remove_prefix(amPm_[0].size());
        } else if (StartsWith(text, amPm_[1])) {
          fields.pm = 1;
          text.remove_prefix(amPm_[1].size());
        } else {
          return std::nullopt;
        }
        continue;
      }
      const auto number = ReadNumber(text, token);
      if (!number) return std::nullopt;
      FieldOf(token.field, fields) = *number;
    }
    return text;
  }

 private:
  enum class Field { Literal, Year, Month, Day, Hour24, Hour12, AmPm, Minute, Second };
  struct Token {
    Field field;
    int width;
    std::string literal;
  };

  bool Has(Field field) const {
    return std::any_of(tokens_.begin(), tokens_.end(),
                       [field](const Token& token) { return token.field == field; });
  }

  void AddLiteral(const icu::UnicodeString& text) {
    const std::string utf8 = ToUtf8(WithAsciiBlanks(text));
    if (!tokens_.empty() && tokens_.back().field == Field::Literal) {
      tokens_.back().literal += utf8;
    } else {
      tokens_.push_back({Field::Literal, 0, utf8});
    }
  }

  bool AddField(char16_t letter, int count) {
    Field field;
    switch (letter) {
      case u'y':
        field = Field::Year;
        break;
      case u'M':
        field = Field::Month;
        break;
      case u'd':
        field = Field::Day;
        break;
      case u'H':
        field = Field::Hour24;
        break;
      case u'h':
        field = Field::Hour12;
        break;
      case u'm':
        field = Field::Minute;
        break;
      case u's':
        field = Field::Second;
        break;
      case u'a':
        field = Field::AmPm;
        break;
      default:
        return false;
    }
    const bool widthKnown = field == Field::Year   ? count == 4
                            : field == Field::AmPm ? count <= 3
                                                   : count <= 2;
    if (!widthKnown || Has(field)) return false;
    tokens_.push_back({field, count, {}});
    return true;
  }

  // One 12-hour clock with its marker, and fixed text between any two numbers, so that a run
  // of digits can only belong to one field.
  bool Consistent() const {
    if (Has(Field::Hour12) != Has(Field::AmPm) || (Has(Field::Hour12) && Has(Field::Hour24))) {
      return false;
    }
    if (Has(Field::AmPm) && (amPm_[0].empty() || amPm_[1].empty() || amPm_[0] == amPm_[1])) {
      return false;
    }
    for (std::size_t i = 1; i < tokens_.size(); ++i) {
      if (IsNumber(tokens_[i - 1].field) && IsNumber(tokens_[i].field)) return false;
    }
    return true;
  }

  static bool IsNumber(Field field) { return field != Field::Literal && field != Field::AmPm; }

  std::size_t LongestText() const {
    std::size_t length = 0;
    for (const Token& token : tokens_) {
      if (token.field == Field::Literal) {
        length += token.literal.size();
      } else if (token.field == Field::AmPm) {
        length += std::max(amPm_[0].size(), amPm_[1].size());
      } else {
        length += 4;  // no field has more digits
      }
    }
    return length;
  }

  static int ValueOf(Field field, const CivilTime& civil) {
    switch (field) {
      case Field::Year:
        return civil.year;
      case Field::Month:
        return civil.month;
      case Field::Day:
        return civil.day;
      case Field::Hour24:
        return civil.hour;
      case Field::Hour12:
        return civil.hour % 12 == 0 ? 12 : civil.hour % 12;
      case Field::Minute:
        return civil.minute;
      default:
        return civil.second;
    }
  }

  static int& FieldOf(Field field, ReadFields& fields) {
    switch (field) {
      case Field::Year:
        return fields.year;
      case Field::Month:
        return fields.month;
      case Field::Day:
        return fields.day;
      case Field::Hour24:
        return fields.hour;
      case Field::Hour12:
        return fields.hour12;
      case Field::Minute:
        return fields.minute;
      default:
        return fields.second;
    }
  }

  static void AppendNumber(TextBuffer& out, int value, int width) {
    char digits[8];
    char* first = digits + sizeof digits;
    do {
      *--first = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value > 0);
    while (digits + sizeof digits - first < width) *--first = '0';
    out.Append(std::string_view(first, static_cast<std::size_t>(digits + sizeof digits - first)));
  }

  // Without a library call: the literals are a character or two.
  static bool StartsWith(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
      if (text[i] != prefix[i]) return false;
    }
    return true;
  }

  // Exactly the digits AppendNumber writes: the width, or for a width of one no leading zero.
  // A year may also come as its last two digits, as the locale's own short form shows it.
  static std::optional<int> ReadNumber(std::string_view& text, const Token& token) {
    std::size_t length = 0;
    while (length < text.size() && text[length] >= '0' && text[length] <= '9') ++length;
    const std::size_t width = static_cast<std::size_t>(token.width);
    const bool twoDigitYear = token.field == Field::Year && length == 2;
    const bool canonical =
        token.width == 1 ? (length == 1 || (length == 2 && text[0] != '0')) : length == width;
    if (!canonical && !twoDigitYear) return std::nullopt;
    int value = 0;
    for (std::size_t i = 0; i < length; ++i) value = value * 10 + (text[i] - '0');
    text.remove_prefix(length);
    return twoDigitYear ? YearOfTwoDigits(value) : value;
  }

  std::vector<Token> tokens_;
  std::array<std::string, 2> amPm_;
};

std::array<std::string, 2> AmPmMarkers(const icu::Locale& locale) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::DateFormatSymbols symbols(locale, status);
  ThrowOnFailure(status, "Reading the AM/PM markers");
  int32_t count = 0;
  const icu::UnicodeString* markers = symbols.getAmPmStrings(count);
  if (count < 2) return {};
  return {ToUtf8(WithAsciiBlanks(markers[0])), ToUtf8(WithAsciiBlanks(markers[1]))};
}

// The locale's own short date and medium time, written and read without ICU.
struct NumericForms {
  NumericForm date;
  NumericForm time;

  std::string Render(const CivilTime& civil) const {
    TextBuffer text;
    date.Append(text, civil);
    if (civil.hour != 0 || civil.minute != 0 || civil.second != 0) {
      text.Append(' ');
      time.Append(text, civil);
    }
    return text.Text();
  }

  // nullopt for any text Render would not write; ICU then decides.
  std::optional<DateTime> Parse(std::string_view text) const {
    ReadFields fields;
    auto rest = date.Read(text, fields);
    if (!rest) return std::nullopt;
    CivilTime civil{fields.year, fields.month, fields.day, 0, 0, 0};
    if (!rest->empty()) {
      if (!rest->starts_with(' ')) return std::nullopt;
      rest = time.Read(rest->substr(1), fields);
      if (!rest || !rest->empty()) return std::nullopt;
      if (fields.hour12 >= 0) {
        if (fields.hour12 < 1 || fields.hour12 > 12) return std::nullopt;
        fields.hour = fields.hour12 % 12 + 12 * fields.pm;
      }
      civil.hour = fields.hour;
      civil.minute = fields.minute;
      civil.second = fields.second;
      // Midnight is written without its time.
      if (civil.hour == 0 && civil.minute == 0 && civil.second == 0) return std::nullopt;
    }
    if (civil.year < kFirstAcceptedYear || civil.year > kLastAcceptedYear) return std::nullopt;
    return DateTime::FromCivil(civil);
  }
};

}  // namespace

struct Locale::Formatters {
  Format renderDate;
  Format renderTime;
  std::vector<Format> parsers;
  // Tried only on a text without a four-digit run, which alone can hold a two-digit year.
  std::vector<Format> twoDigitYearParsers;
  std::optional<NumericForms> numeric;

  std::string IcuRender(DateTime value) const {
    const UDate moment = ToUDate(value);
    icu::UnicodeString text;
    renderDate->format(moment, text);
    if (!value.IsMidnight()) {
      text.append(u' ');
      renderTime->format(moment, text);
    }
    return ToUtf8(WithAsciiBlanks(text));
  }

  std::optional<DateTime> IcuParse(std::string_view text) const {
    if (!HasDateLikeDigitRuns(text)) return std::nullopt;
    // Blanks around the date carry no meaning, and a padded date is still the date the user
    // meant.
    icu::UnicodeString unicodeText = WithAsciiBlanks(icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size()))));
    unicodeText.trim();
    if (const auto value = FirstParse(parsers, unicodeText)) return value;
    if (HasFourDigitRun(text)) return std::nullopt;
    return FirstParse(twoDigitYearParsers, unicodeText);
  }

  static std::optional<DateTime> FirstParse(const std::vector<Format>& formats,
                                            const icu::UnicodeString& text) {
    for (const auto& parser : formats) {
      icu::ParsePosition position(0);
      const UDate moment = parser->parse(text, position);
      if (position.getErrorIndex() >= 0 || position.getIndex() != text.length()) continue;
      const DateTime value = FromUDate(moment);
      const int year = value.ToCivil().year;
      if (year >= kFirstAcceptedYear && year <= kLastAcceptedYear) return value;
    }
    return std::nullopt;
  }

  // The shortcut is taken only where, for values across the whole range, it writes what ICU
  // writes and ICU reads that text back as the value it reads itself.
  bool AgreesWithIcu(const NumericForms& forms) const {
    constexpr int kYears[] = {1000, 1582, 2008, 4501, 9999};
    constexpr int kDays[] = {1, 9, 10, 28};
    for (int i = 0; i < 48; ++i) {
      const CivilTime civil{kYears[i % 5], i % 12 + 1, kDays[i % 4],
                            i % 24,        i * 7 % 60, i * 13 % 60};
      for (const DateTime value : {DateTime::At(civil.year, civil.month, civil.day),
                                   DateTime::At(civil.year, civil.month, civil.day, civil.hour,
                                                civil.minute, civil.second)}) {
        const std::string text = IcuRender(value);
        if (forms.Render(value.ToCivil()) != text || forms.Parse(text) != value ||
            IcuParse(text) != value) {
          return false;
        }
      }
    }
    // The same with the year cut to two digits, at the ends of the window.
    for (const int year : {1930, 1999, 2000, 2029}) {
      for (const DateTime value :
           {DateTime::At(year, 12, 31), DateTime::At(year, 1, 1, 13, 5, 9)}) {
        std::string text = IcuRender(value);
        const std::string fullYear = std::to_string(year);
        const auto at = text.find(fullYear);
        if (at == std::string::npos) return false;
        text.replace(at, fullYear.size(), fullYear.substr(2));
        if (forms.Parse(text) != value || IcuParse(text) != value) return false;
      }
    }
    return true;
  }
};

Locale::Locale(std::string_view name, Conversions conversions)
    : formatters_(std::make_unique<Formatters>()) {
  const icu::Locale locale = KnownLocale(name);
  name_ = locale.getName();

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

  // The locale's own forms with a two-digit year; never the ISO ones, which always have four.
  std::vector<icu::UnicodeString> twoDigitYearDates;
  for (const auto style :
       {icu::DateFormat::kShort, icu::DateFormat::kLong, icu::DateFormat::kMedium}) {
    AddOnce(twoDigitYearDates, ForParsing(StylePattern(locale, style, icu::DateFormat::kNone), 2));
  }

  const auto addParsers = [&](std::vector<Format>& parsers,
                              const std::vector<icu::UnicodeString>& patterns) {
    for (const auto& date : patterns) {
      parsers.push_back(WithPattern(*prototype, date));
      for (const auto& time : times) {
        parsers.push_back(WithPattern(*prototype, date + u" " + time));
      }
    }
  };
  addParsers(formatters_->parsers, dates);
  addParsers(formatters_->twoDigitYearParsers, twoDigitYearDates);

  if (conversions == Conversions::Shortcut) {
    const auto amPm = AmPmMarkers(locale);
    auto date = NumericForm::Of(WithFullYear(shortDate), amPm);
    auto time = NumericForm::Of(mediumTime, amPm);
    if (date && time && date->HasDate() && !date->HasTime() && time->HasTime() &&
        !time->HasDateFields()) {
      NumericForms forms{std::move(*date), std::move(*time)};
      if (formatters_->AgreesWithIcu(forms)) formatters_->numeric = std::move(forms);
    }
  }
}

Locale::~Locale() = default;
Locale::Locale(Locale&&) noexcept = default;
Locale& Locale::operator=(Locale&&) noexcept = default;

bool Locale::HasNumericShortcut() const {
  return formatters_->numeric.has_value();
}

std::string Locale::Render(DateTime value) const {
  if (formatters_->numeric) {
    const CivilTime civil = value.ToCivil();
    if (civil.year >= kFirstAcceptedYear && civil.year <= kLastAcceptedYear) {
      return formatters_->numeric->Render(civil);
    }
  }
  return formatters_->IcuRender(value);
}

std::optional<DateTime> Locale::Parse(std::string_view text) const {
  // Empty host fields are common, and every ICU pattern would be tried on them in vain.
  if (text.empty()) return std::nullopt;
  if (formatters_->numeric) {
    if (const auto value = formatters_->numeric->Parse(text)) return value;
  }
  return formatters_->IcuParse(text);
}

}  // namespace ferrymark
