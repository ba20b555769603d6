#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "ferrymark/platform/locale.h"

// The locale's shortcut for its own numeric forms, held against ICU: for every value and every
// text, Render and Parse must give what they give with ICU alone.
namespace ferrymark {
namespace {

std::string Describe(const std::optional<DateTime>& value) {
  return value ? std::to_string(value->Seconds()) : "no date";
}

// Texts a host might send that are near the locale's own forms without being them.
std::vector<std::string> NearTexts(const std::string& text, std::mt19937& random) {
  std::vector<std::string> near{text,       " " + text,   text + " ",  "0" + text,
                                text + "0", text + ":00", text + " 0", text.substr(1)};
  for (int edit = 0; edit < 6 && !text.empty(); ++edit) {
    std::string changed = text;
    const std::size_t at = std::uniform_int_distribution<std::size_t>(0, text.size() - 1)(random);
    switch (edit % 3) {
      case 0:
        changed.erase(at, 1);
        break;
      case 1:
        changed.insert(at, 1, static_cast<char>('0' + edit));
        break;
      default:
        changed[at] = changed[at] >= '0' && changed[at] <= '9' ? '9' : '0';
    }
    near.push_back(changed);
  }
  return near;
}

class ShortcutTest : public ::testing::TestWithParam<const char*> {};

TEST_P(ShortcutTest, WritesAndReadsExactlyWhatIcuDoes) {
  const Locale shortcut(GetParam());
  const Locale icu(GetParam(), Locale::Conversions::IcuOnly);
  EXPECT_FALSE(icu.HasNumericShortcut());

  std::mt19937 random(1582);
  std::uniform_int_distribution<int> years(1000, 9999);
  std::uniform_int_distribution<int> months(1, 12);
  std::uniform_int_distribution<int> days(1, 31);
  std::uniform_int_distribution<int> hours(0, 23);
  std::uniform_int_distribution<int> sixty(0, 59);
  std::vector<DateTime> values{DateTime::At(4501, 1, 1),
                               DateTime::At(1000, 1, 1),
                               DateTime::At(9999, 12, 31, 23, 59, 59),
                               DateTime::At(999, 12, 31),
                               DateTime::At(2008, 3, 5, 0, 0, 1),
                               DateTime::At(2008, 3, 5, 12)};
  for (int i = 0; i < 300; ++i) {
    const auto value =
        DateTime::FromCivil({years(random), months(random), days(random),
                             i % 3 == 0 ? 0 : hours(random), sixty(random), sixty(random)});
    if (value) values.push_back(*value);
  }
  for (const DateTime value : values) {
    const std::string text = icu.Render(value);
    SCOPED_TRACE(text);
    ASSERT_EQ(shortcut.Render(value), text);
    for (const std::string& near : NearTexts(text, random)) {
      SCOPED_TRACE(near);
      ASSERT_EQ(Describe(shortcut.Parse(near)), Describe(icu.Parse(near)));
    }
  }
  for (const char* text :
       {"3/1/2008 12:00:00 AM", "3/1/2008 0:00:00", "3/1/2008 10:15:00 am", "03/01/2008",
        "3/1/2008 10:15:00  AM", "2/30/2008", "12/31/1999 24:00:00", "01.03.2008 10:15:00",
        "2008/03/01 10:15:00", "1/1/4501", "3/1/30", "3/1/29 10:15:00 AM", "03/01/00", "01.03.30",
        "1.3.29 22:15:00", "01/03/99 10:15:00", "30/03/01", "3/1/3", "3/1/030"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(Describe(shortcut.Parse(text)), Describe(icu.Parse(text)));
  }
}

INSTANTIATE_TEST_SUITE_P(Locales, ShortcutTest,
                         ::testing::Values("en_US", "en_GB", "de_DE", "fr_FR", "es_ES", "it_IT",
                                           "nl_NL", "pt_BR", "sv_SE", "ja_JP", "ko_KR", "zh_TW",
                                           "ru_RU", "pl_PL", "ar_EG", "hi_IN", "fa_IR", "th_TH"),
                         [](const auto& info) { return std::string(info.param); });

TEST(ShortcutTest, TheCommonLocalesTakeIt) {
  for (const char* name : {"en_US", "en_GB", "de_DE", "fr_FR", "ja_JP"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(Locale(name).HasNumericShortcut());
  }
}

}  // namespace
}  // namespace ferrymark
