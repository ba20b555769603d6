#include "ferrymark/platform/clock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "environment.h"

namespace ferrymark {
namespace {

// Runs with TZ set to a fixed zone, restoring the previous one afterwards.
class TimeZoneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* tz = std::getenv("TZ")) savedTz_ = tz;
  }
  void TearDown() override {
    testing::SetVariable("TZ", savedTz_ ? savedTz_->c_str() : nullptr);
    tzset();
  }
  static void UseZone(const char* tz) {
    testing::SetVariable("TZ", tz);
    tzset();
  }

 private:
  std::optional<std::string> savedTz_;
};

TEST_F(TimeZoneTest, SystemClockGivesLocalWallClockTime) {
  struct Case {
    const char* tz;
    std::int64_t offsetSeconds;  // local minus UTC
  };
  // POSIX TZ offsets count west of Greenwich, hence the opposite signs.
  const Case cases[] = {{"UTC0", 0}, {"XST-5", 5 * 3600}, {"YST+3:30", -(3 * 3600 + 1800)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tz);
    UseZone(c.tz);
    const std::int64_t before = std::time(nullptr);
    const std::int64_t local = SystemClock().Now().Seconds();
    const std::int64_t after = std::time(nullptr);
    EXPECT_GE(local - c.offsetSeconds, before);
    EXPECT_LE(local - c.offsetSeconds, after);
  }
}

}  // namespace
}  // namespace ferrymark
