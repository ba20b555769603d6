#include "ferrymark/platform/locale.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <utility>

#include "environment.h"
#include "ferrymark/platform/error.h"

namespace ferrymark {
namespace {

#ifdef _WIN32
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

// Building a Locale costs milliseconds; every test shares one per name.
const Locale& LocaleFor(const std::string& name) {
  static std::map<std::string, Locale> locales;
  auto found = locales.find(name);
  if (found == locales.end()) found = locales.emplace(name, Locale(name)).first;
  return found->second;
}

std::string Describe(const std::optional<DateTime>& value) {
  if (!value) return "no date";
  const CivilTime c = value->ToCivil();
  return std::to_string(c.year) + "-" + std::to_string(c.month) + "-" + std::to_string(c.day) +
         " " + std::to_string(c.hour) + ":" + std::to_string(c.minute) + ":" +
         std::to_string(c.second);
}

TEST(ChooseLocaleNameTest, TakesTheFirstSetValueWithoutCodesetOrModifier) {
  struct Case {
    const char* lcAll;
    const char* lcTime;
    const char* lang;
    const char* expected;
  };
  const Case cases[] = {
      {"de_DE.UTF-8", "en_GB.UTF-8", "fr_FR.UTF-8", "de_DE"},
      {"", "en_GB.UTF-8", "fr_FR.UTF-8", "en_GB"},
      {nullptr, nullptr, "fr_FR.UTF-8", "fr_FR"},
      {"", "", "de_DE@euro", "de_DE"},
      {"", "", "de_DE.ISO-8859-15@euro", "de_DE"},
      {"en_GB", nullptr, nullptr, "en_GB"},
      {"C", "en_GB.UTF-8", nullptr, "en_US"},
      {"C.UTF-8", nullptr, nullptr, "en_US"},
      {"POSIX", nullptr, nullptr, "en_US"},
      {nullptr, nullptr, nullptr, "en_US"},
      {"", "", "", "en_US"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << (c.lcAll ? c.lcAll : "(unset)") << " / " << (c.lcTime ? c.lcTime : "(unset)")
                 << " / " << (c.lang ? c.lang : "(unset)"));
    EXPECT_EQ(ChooseLocaleName(c.lcAll, c.lcTime, c.lang), c.expected);
  }
}

// Sets LC_ALL, LC_TIME and LANG for one test and puts the previous values back.
class EnvironmentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : kNames) {
      const char* value = std::getenv(name);
      saved_[name] = value ? std::optional<std::string>(value) : std::nullopt;
    }
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) Set(name.c_str(), value ? value->c_str() : nullptr);
  }
  static void Set(const char* name, const char* value) { testing::SetVariable(name, value); }

 private:
  static constexpr const char* kNames[] = {"LC_ALL", "LC_TIME", "LANG"};
  std::map<std::string, std::optional<std::string>> saved_;
};

TEST_F(EnvironmentTest, FromEnvironmentFollowsTheVariablesUnlessOverridden) {
  Set("LC_ALL", "");
  Set("LC_TIME", "en_GB.UTF-8");
  Set("LANG", "de_DE.UTF-8");
  EXPECT_EQ(Locale::FromEnvironment().Name(), "en_GB");
  EXPECT_EQ(Locale::FromEnvironment("fr_FR.UTF-8").Name(), "fr_FR");
  EXPECT_EQ(Locale::FromEnvironment("").Name(), "en_GB");

  Set("LC_ALL", "C");
  EXPECT_EQ(Locale::FromEnvironment().Name(), "en_US");
  EXPECT_EQ(Locale::FromEnvironment().Render(DateTime::At(2008, 3, 5)), "3/5/2008");

  Set("LC_ALL", nullptr);
  Set("LC_TIME", nullptr);
  Set("LANG", nullptr);
  EXPECT_EQ(Locale::FromEnvironment().Name(), "en_US");

  Set("LANG", "xx_YY.UTF-8");
  EXPECT_THROW(Locale::FromEnvironment(), Error);
}

TEST(LocaleTest, KnownNamesAreAcceptedAndOthersRefusedWithAHint) {
  for (const char* name : {"en_US", "en_GB", "de_DE", "fr_FR", "de_AT", "es_419", "ja_JP"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Locale(name).Name(), name);
  }
  for (const char* name :
       {"xx_YY", "garbage", "", "en_ZZ", "en US", "en_GB.UTF-8", "de_DE@euro", "root"}) {
    SCOPED_TRACE(name);
    try {
      Locale locale(name);
      ADD_FAILURE() << "accepted as " << locale.Name();
    } catch (const Error& error) {
      const std::string description = error.Description();
      EXPECT_NE(description.find('"' + std::string(name) + '"'), std::string::npos) << description;
      EXPECT_NE(description.find("LC_ALL"), std::string::npos) << description;
    }
  }
}

TEST(LocaleTest, MovedLocaleKeepsWorking) {
  Locale source("en_GB");
  Locale target = std::move(source);
  EXPECT_EQ(target.Render(DateTime::At(2008, 3, 5)), "05/03/2008");
  Locale other("en_US");
  other = std::move(target);
  EXPECT_EQ(other.Name(), "en_GB");
  EXPECT_EQ(other.Parse("05/03/2008"), DateTime::At(2008, 3, 5));
}

// On Windows the texts come from the system's locale data; Wine's writes German days and months
// without a leading zero.
TEST(LocaleTest, RendersTheShortDateWithFourDigitYearsAndTheMediumTime) {
  struct Case {
    const char* locale;
    DateTime value;
    const char* expected;
    const char* onWindows = nullptr;  // where the Windows build writes another text
  };
  const Case cases[] = {
      {"en_US", DateTime::At(2008, 3, 5), "3/5/2008"},
      {"en_US", DateTime::At(2008, 3, 5, 22, 15), "3/5/2008 10:15:00 PM"},
      {"en_US", DateTime::At(2008, 3, 1, 10, 15), "3/1/2008 10:15:00 AM"},
      {"en_US", DateTime::At(2008, 3, 5, 0, 5, 9), "3/5/2008 12:05:09 AM"},
      {"en_US", DateTime::At(2008, 3, 5, 12), "3/5/2008 12:00:00 PM"},
      {"en_US", DateTime::At(4501, 1, 1), "1/1/4501"},
      {"en_US", DateTime::At(1000, 1, 1), "1/1/1000"},
      // Day 0 of the automation date: oleaut32 writes the time alone.
      {"en_US", DateTime::At(1899, 12, 30, 10, 15), "12/30/1899 10:15:00 AM", "10:15:00 AM"},
      {"en_GB", DateTime::At(2008, 3, 5), "05/03/2008"},
      {"en_GB", DateTime::At(4501, 1, 1), "01/01/4501"},
      {"en_GB", DateTime::At(2008, 3, 5, 22, 15), "05/03/2008 22:15:00"},
      {"de_DE", DateTime::At(4501, 1, 1), "01.01.4501", "1.1.4501"},
      {"de_DE", DateTime::At(2008, 3, 5, 22, 15), "05.03.2008 22:15:00", "5.3.2008 22:15:00"},
      {"fr_FR", DateTime::At(2008, 3, 5, 9, 5, 7), "05/03/2008 09:05:07"},
      // oleaut32 cannot read back its own Korean text: the ISO form stands in for it.
      {"ko_KR", DateTime::At(2008, 3, 5, 22, 15), "2008. 3. 5. 오후 10:15:00",
       "2008-03-05 22:15:00"},
      {"ko_KR", DateTime::At(2008, 3, 5), "2008. 3. 5.", "2008-03-05"},
  };
  for (const auto& c : cases) {
    const char* expected = kWindows && c.onWindows ? c.onWindows : c.expected;
    SCOPED_TRACE(::testing::Message() << c.locale << " " << expected);
    EXPECT_EQ(LocaleFor(c.locale).Render(c.value), expected);
  }
}

// What a text reads as: a date, or no date (nullopt).
using Reading = std::optional<DateTime>;
constexpr Reading kNoDate = std::nullopt;

// Where the Windows build, which leaves reading to oleaut32, reads a text otherwise than our own
// rules do.
struct OnWindows {
  Reading reading;
};

struct ParseCase {
  const char* locale;
  const char* text;
  Reading expected;
  std::optional<OnWindows> windows = std::nullopt;

  Reading Expected() const { return kWindows && windows ? windows->reading : expected; }
};

void PrintTo(const ParseCase& c, std::ostream* out) {
  *out << c.locale << " \"" << c.text << '"';
}

class ParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseTest, ReadsExactlyTheAcceptedForms) {
  const ParseCase& c = GetParam();
  const Locale& locale = LocaleFor(c.locale);
  EXPECT_EQ(Describe(locale.Parse(c.text)), Describe(c.Expected()));
  EXPECT_EQ(locale.IsDateText(c.text), c.Expected().has_value());
}

const ParseCase kAccepted[] = {
    {"en_US", "3/5/2008", DateTime::At(2008, 3, 5)},
    {"en_US", "03/05/2008", DateTime::At(2008, 3, 5)},
    {"en_US", "3/1/2008 10:15:00 AM", DateTime::At(2008, 3, 1, 10, 15)},
    {"en_US", "3/1/2008 10:15 PM", DateTime::At(2008, 3, 1, 22, 15)},
    {"en_US", "3/1/2008 10:15 pm", DateTime::At(2008, 3, 1, 22, 15)},
    {"en_US", "3/1/2008 10:15:00\u202FPM", DateTime::At(2008, 3, 1, 22, 15)},
    {"en_US", "3/1/2008 10:15\u00A0AM", DateTime::At(2008, 3, 1, 10, 15)},
    {"en_US", "3/1/2008 12:00 AM", DateTime::At(2008, 3, 1)},
    {"en_US", "3/1/2008 12:30:45 PM", DateTime::At(2008, 3, 1, 12, 30, 45)},
    {"en_US", "3/1/2008 22:15", DateTime::At(2008, 3, 1, 22, 15)},
    {"en_US", "3/1/2008 22:15:30", DateTime::At(2008, 3, 1, 22, 15, 30)},
    {"en_US", "3/1/2008 0:00", DateTime::At(2008, 3, 1)},
    {"en_US", "2008/11/01", DateTime::At(2008, 11, 1)},
    {"en_US", "2008-11-01", DateTime::At(2008, 11, 1)},
    {"en_US", "2008-11-01 10:15", DateTime::At(2008, 11, 1, 10, 15)},
    {"en_US", "March 5, 2008", DateTime::At(2008, 3, 5)},
    {"en_US", "Mar 5, 2008", DateTime::At(2008, 3, 5)},
    {"en_US", "March 5, 2008 10:15 PM", DateTime::At(2008, 3, 5, 22, 15)},
    {"en_US", "01/01/4501", DateTime::At(4501, 1, 1)},
    {"en_US", "2/29/2008", DateTime::At(2008, 2, 29)},
    {"en_US", "12/31/9999 23:59:59", DateTime::At(9999, 12, 31, 23, 59, 59)},
    {"en_US", "1/1/1000", DateTime::At(1000, 1, 1)},
    // Proleptic Gregorian throughout: these days never existed on the Julian calendar ICU would
    // otherwise switch to.
    {"en_US", "10/10/1582", DateTime::At(1582, 10, 10)},
    {"en_US", "1500-03-01", DateTime::At(1500, 3, 1)},
    // Blanks around a date are ignored.
    {"en_US", " 3/5/2008", DateTime::At(2008, 3, 5)},
    {"en_US", "3/5/2008 \t", DateTime::At(2008, 3, 5)},
    {"en_GB", "05/03/2008", DateTime::At(2008, 3, 5)},
    {"en_GB", "5/3/2008", DateTime::At(2008, 3, 5)},
    {"en_GB", "13/05/2008", DateTime::At(2008, 5, 13)},
    {"en_GB", "01/01/4501", DateTime::At(4501, 1, 1)},
    {"en_GB", "05/03/2008 22:15:00", DateTime::At(2008, 3, 5, 22, 15)},
    {"en_GB", "05/03/2008 10:15 pm", DateTime::At(2008, 3, 5, 22, 15)},
    {"en_GB", "5 March 2008", DateTime::At(2008, 3, 5)},
    {"en_GB", "5 Mar 2008", DateTime::At(2008, 3, 5)},
    {"en_GB", "2008-03-05", DateTime::At(2008, 3, 5)},
    {"de_DE", "05.03.2008", DateTime::At(2008, 3, 5)},
    {"de_DE", "5.3.2008 22:15", DateTime::At(2008, 3, 5, 22, 15)},
    {"de_DE", "5. März 2008", DateTime::At(2008, 3, 5)},
    {"de_DE", "2008/03/05", DateTime::At(2008, 3, 5)},
    {"de_DE", "01.01.4501", DateTime::At(4501, 1, 1)},
    {"fr_FR", "05/03/2008 22:15:00", DateTime::At(2008, 3, 5, 22, 15)},
    {"fr_FR", "5 mars 2008", DateTime::At(2008, 3, 5)},
    {"fr_FR", "5 déc. 2008", DateTime::At(2008, 12, 5)},
    {"fr_FR", "01/01/4501", DateTime::At(4501, 1, 1)},
    // Two-digit years, as most locales' short forms show them: 00-29 are 2000-2029, 30-99 are
    // 1930-1999. oleaut32 reads 00-49 as 2000-2049 and 50-99 as 1950-1999.
    {"en_US", "3/5/30", DateTime::At(1930, 3, 5), OnWindows{DateTime::At(2030, 3, 5)}},
    {"en_US", "3/5/29", DateTime::At(2029, 3, 5)},
    {"en_US", "3/5/08", DateTime::At(2008, 3, 5)},
    {"en_US", "1/1/00", DateTime::At(2000, 1, 1)},
    {"en_US", "12/31/99", DateTime::At(1999, 12, 31)},
    {"en_US", "2/29/28", DateTime::At(2028, 2, 29)},
    {"en_US", "3/5/30 10:15 PM", DateTime::At(1930, 3, 5, 22, 15),
     OnWindows{DateTime::At(2030, 3, 5, 22, 15)}},
    {"en_US", "03/05/30 10:15:00 AM", DateTime::At(1930, 3, 5, 10, 15),
     OnWindows{DateTime::At(2030, 3, 5, 10, 15)}},
    {"en_US", "Mar 5, 30", DateTime::At(1930, 3, 5), OnWindows{DateTime::At(2030, 3, 5)}},
    {"de_DE", "05.03.30", DateTime::At(1930, 3, 5), OnWindows{DateTime::At(2030, 3, 5)}},
    {"de_DE", "5.3.29", DateTime::At(2029, 3, 5)},
    {"de_DE", "05.03.30 22:15:00", DateTime::At(1930, 3, 5, 22, 15),
     OnWindows{DateTime::At(2030, 3, 5, 22, 15)}},
    {"de_DE", "31.12.99", DateTime::At(1999, 12, 31)},
    {"fr_FR", "05/03/30", DateTime::At(1930, 3, 5), OnWindows{DateTime::At(2030, 3, 5)}},
    {"fr_FR", "5/3/29 22:15", DateTime::At(2029, 3, 5, 22, 15)},
    {"fr_FR", "01/01/00", DateTime::At(2000, 1, 1)},
    {"en_GB", "05/03/30", DateTime::At(1930, 3, 5), OnWindows{DateTime::At(2030, 3, 5)}},
};

const ParseCase kRejected[] = {
    {"en_US", "", kNoDate},
    {"en_US", " ", kNoDate},
    {"en_US", "tomorrow", kNoDate},
    {"en_US", "True", kNoDate},
    {"en_US", "12abc", kNoDate},
    {"en_US", "12", kNoDate},
    {"en_US", "2/31/2008", kNoDate},
    {"en_US", "2/29/2007", kNoDate},
    {"en_US", "13/13/2008", kNoDate},
    {"en_US", "3/32/2008", kNoDate},
    {"en_US", "0/5/2008", kNoDate},
    // Julian-only leap day.
    {"en_US", "2/29/1500", kNoDate},
    // Years of one or three digits, years outside 1000..9999, and two-digit years where a form
    // always has four (ISO) are no dates. oleaut32 makes a date of most of them, with the years
    // 100 to 9999 and its own reading of short years.
    {"en_US", "3/5/8", kNoDate, OnWindows{DateTime::At(2008, 3, 5)}},
    {"en_US", "3/5/030", kNoDate, OnWindows{DateTime::At(2030, 3, 5)}},
    {"en_US", "30-3-5", kNoDate, OnWindows{DateTime::At(2030, 3, 5)}},
    {"en_US", "30/3/5", kNoDate, OnWindows{DateTime::At(2030, 3, 5)}},
    {"en_US", "2/29/30", kNoDate},
    {"de_DE", "05.03.3", kNoDate, OnWindows{DateTime::At(2003, 3, 5)}},
    {"de_DE", "05.03.300", kNoDate, OnWindows{DateTime::At(300, 3, 5)}},
    {"fr_FR", "05/03/3", kNoDate, OnWindows{DateTime::At(2003, 3, 5)}},
    {"fr_FR", "05/03/30000", kNoDate},
    {"en_US", "3/5/0999", kNoDate, OnWindows{DateTime::At(999, 3, 5)}},
    {"en_US", "3/5/0008", kNoDate, OnWindows{DateTime::At(2008, 3, 5)}},
    // Digit runs of 3 or of more than 4 digits, which a pattern could still stretch to read;
    // oleaut32 reads past leading zeros.
    {"en_US", "003/5/2008", kNoDate, OnWindows{DateTime::At(2008, 3, 5)}},
    {"en_US", "3/5/200", kNoDate, OnWindows{DateTime::At(200, 3, 5)}},
    {"en_US", "3/5/02008", kNoDate, OnWindows{DateTime::At(2008, 3, 5)}},
    {"en_US", "3/5/20080", kNoDate},
    {"en_US", "2008-011-01", kNoDate, OnWindows{DateTime::At(2008, 11, 1)}},
    // Partial reads: a date followed by anything that is not a whole time.
    {"en_US", "3/5/2008 10:15:00 AM extra", kNoDate},
    {"en_US", "3/5/2008 10", kNoDate},
    {"en_US", "3/5/2008,", kNoDate},
    {"en_US", "2008-11-01T10:15", kNoDate},
    {"en_US", "3/5/2008 25:00", kNoDate},
    {"en_US", "3/5/2008 10:60", kNoDate},
    {"en_US", "3/5/2008 10:15:60", kNoDate},
    {"en_US", "3/5/2008 22:15 PM", kNoDate, OnWindows{DateTime::At(2008, 3, 5, 22, 15)}},
    {"en_US", "3/5/2008 13:15 AM", kNoDate, OnWindows{DateTime::At(2008, 3, 5, 13, 15)}},
    {"en_US", "March 32, 2008", kNoDate},
    {"en_US", "Smarch 5, 2008", kNoDate},
    {"en_US", "3-5-2008", kNoDate, OnWindows{DateTime::At(2008, 3, 5)}},
    {"en_GB", "05/13/2008", kNoDate, OnWindows{DateTime::At(2008, 5, 13)}},
    {"en_GB", "31/02/2008", kNoDate},
    {"de_DE", "05/03/2008", kNoDate, OnWindows{DateTime::At(2008, 3, 5)}},
    {"de_DE", "32.01.2008", kNoDate},
    {"fr_FR", "31/04/2008", kNoDate},
    // oleaut32 takes a day above 12 in the month's place as the day, a time alone as a time on
    // 30 December 1899 (day 0 of the automation date), and "1.5" in en_US as 1:05.
    {"en_US", "13/5/2008", kNoDate, OnWindows{DateTime::At(2008, 5, 13)}},
    {"en_US", "10:15", kNoDate, OnWindows{DateTime::At(1899, 12, 30, 10, 15)}},
    {"en_US", "1.5", kNoDate, OnWindows{DateTime::At(1899, 12, 30, 1, 5)}},
    // Found by fuzzing: ICU reads "14e04" as the year 140000, which is no year of ours.
    {"en_US", "14e04/1/1", kNoDate},
    {"en_US", "1/1/2e4", kNoDate},
};

INSTANTIATE_TEST_SUITE_P(Accepted, ParseTest, ::testing::ValuesIn(kAccepted));
INSTANTIATE_TEST_SUITE_P(Rejected, ParseTest, ::testing::ValuesIn(kRejected));

// The strong property: whatever a locale writes, it reads back as the same value. The sweep is
// pseudo-random but seeded, so a failure names a value that reproduces.
class RoundTripTest : public ::testing::TestWithParam<const char*> {};

TEST_P(RoundTripTest, EveryRenderingParsesBackToTheSameValue) {
  const Locale& locale = LocaleFor(GetParam());
  std::mt19937 random(4501);
  std::uniform_int_distribution<int> years(1000, 9999);
  std::uniform_int_distribution<int> months(1, 12);
  std::uniform_int_distribution<int> days(1, 31);
  std::uniform_int_distribution<int> sixty(0, 59);
  std::uniform_int_distribution<int> hours(0, 23);
  // Midnight renders as a date alone; the hours 0, 11, 12 and 23 are where 12-hour clocks turn.
  const int edgeHours[] = {0, 11, 12, 23};
  auto check = [&](DateTime value) {
    const std::string text = locale.Render(value);
    SCOPED_TRACE(::testing::Message()
                 << GetParam() << " " << Describe(value) << " as \"" << text << '"');
    EXPECT_EQ(Describe(locale.Parse(text)), Describe(value));
    EXPECT_EQ(text.find("\u00A0"), std::string::npos);
    EXPECT_EQ(text.find("\u202F"), std::string::npos);
  };
  check(DateTime::At(4501, 1, 1));
  check(DateTime::At(1000, 1, 1));
  check(DateTime::At(9999, 12, 31, 23, 59, 59));
  for (int i = 0; i < 400; ++i) {
    const int year = i % 50 == 0 ? 4501 : years(random);
    const auto date = DateTime::FromCivil({year, months(random), days(random)});
    if (!date) continue;
    check(*date);
    check(DateTime::At(year, date->ToCivil().month, date->ToCivil().day, 12));
    check(DateTime::At(year, date->ToCivil().month, date->ToCivil().day, edgeHours[i % 4],
                       sixty(random), sixty(random)));
    check(DateTime::At(year, date->ToCivil().month, date->ToCivil().day, hours(random),
                       sixty(random), sixty(random)));
  }
}

INSTANTIATE_TEST_SUITE_P(Locales, RoundTripTest,
                         ::testing::Values("en_US", "en_GB", "de_DE", "fr_FR", "es_ES", "it_IT",
                                           "nl_NL", "pt_BR", "sv_SE", "ja_JP", "ko_KR", "zh_TW"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace ferrymark
