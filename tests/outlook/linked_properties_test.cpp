/*
 * Runs single host task texts through WriteTask and checks both sides of each conversion: what the
 * task item stores and what the returned sTask record reports. The conversion tests mostly go
 * through Written, whose constructor does the write, so a test body only sets host fields and
 * compares results. Each table row builds its own world, so no item or property carries over
 * between rows. The last tests call SetUserProperty, ReadUserProperty and MatchesKey directly on a
 * new item, except for one that reaches an existing property through WriteTask.
 */
#include "ferrymark/outlook/linked_properties.h"

#include <gtest/gtest.h>

#include "routine_world.h"
#include "support/host_tasks.h"

namespace ferrymark::outlook {
namespace {

using exchange::sTask;
using ferrymark::testing::HostTask;
using ferrymark::testing::PiecesOf;

// Writes one host task into a new task item, as the task-only writer does for a new host task.
struct Written {
  // The write runs in the constructor, so an error it throws leaves no Written to inspect. A test
  // that expects a failure has to set up its world by hand.
  explicit Written(const HostTask& host, std::string_view localeName = "en_US")
      : world(localeName), tsk(world.NewTask()), pieces(PiecesOf({host})) {
    world.routines.WriteTask(*tsk, entry, 0, pieces);
  }

  // Must stay the first member: members are initialised in declaration order, and tsk is made by
  // calling NewTask on this world.
  RoutineWorld world;
  std::shared_ptr<TaskItem> tsk;
  // Kept as a member because WriteTask can change the pieces, and a test may want to see them
  // afterwards.
  exchange::TaskPieces pieces;
  sTask entry;
};

TEST(HostConversions, IdentityTextsAreTheirLeadingNumberRoundedDown) {
  // Rounding goes down, not towards zero, so "-0.5" gives -1. Blanks between digits are skipped
  // ("1 2" is 12), "&H10" reads as hexadecimal 16, and a text with no leading number gives 0.
  const std::pair<const char*, std::int16_t> cases[] = {
      {"12", 12}, {"12abc", 12}, {"abc", 0},   {"", 0},      {"1 2", 12},
      {"3.7", 3}, {"-0.5", -1},  {"&H10", 16}, {"\t7\n", 7}, {"-3", -3},
  };
  for (const auto& [text, number] : cases) {
    SCOPED_TRACE(std::string("\"") + text + "\"");
    HostTask host;
    host.t_ID = text;
    host.f_ID = text;
    Written written(host);
    EXPECT_EQ(PropertyValue(*written.tsk, "CVTaskID").ToDouble(), number);
    EXPECT_EQ(written.entry.t_ID, number);
    // An empty folder identity is the none identity; any other text converts like t_ID.
    EXPECT_EQ(written.entry.f_ID, *text == '\0' ? -1 : number);
  }
}

TEST(HostConversions, AnEmptyParentIdentityBecomesTheNoneIdentityInTheCallersPieces) {
  HostTask host;
  host.pt_ID = "";
  Written written(host);
  EXPECT_EQ(written.pieces[exchange::field::pt_ID], "-1");
  EXPECT_EQ(PropertyValue(*written.tsk, "CVTaskParentID").ToDouble(), -1);
  EXPECT_EQ(written.entry.pt_ID, -1);
}

// 40000 is above 32767, the largest 16-bit value. The property takes it, and the error comes only
// when the record's t_ID is filled, so the record keeps its defaults and the item is never saved.
TEST(HostConversions, AnIdentityBeyondSixteenBitsIsStoredButOverflowsOnReadBack) {
  RoutineWorld world;
  auto tsk = world.NewTask();
  HostTask host;
  host.t_ID = "40000";
  auto pieces = PiecesOf({host});
  sTask entry;
  EXPECT_EQ(DescriptionOf([&] { world.routines.WriteTask(*tsk, entry, 0, pieces); }), "Overflow");
  EXPECT_EQ(PropertyValue(*tsk, "CVTaskID").ToDouble(), 40000);
  EXPECT_EQ(entry, sTask{});
  EXPECT_FALSE(world.Saved(*tsk));
}

TEST(HostConversions, ImportanceCodes) {
  // Only the empty text gets the default 1; "x" is no number and gives 0. Numbers are rounded down
  // and then held within 0 to 2, so "1.9" gives 1, "5" gives 2 and "-3" gives 0.
  const std::pair<const char*, std::int16_t> cases[] = {
      {"", 1}, {"1", 1}, {"1.9", 1}, {"5", 2}, {"2", 2}, {"0", 0}, {"-3", 0}, {"x", 0},
  };
  for (const auto& [text, code] : cases) {
    SCOPED_TRACE(std::string("\"") + text + "\"");
    HostTask host;
    host.p_ID = text;
    Written written(host);
    EXPECT_EQ(written.tsk->Importance(), code);
    EXPECT_EQ(written.entry.p_ID, code);
  }
}

// Unlike importance, status has no rule of its own for the empty text: it reads as the number 0,
// which is a status (not started).
TEST(HostConversions, StatusCodes) {
  // Numbers outside 0 to 4 become 1 rather than the nearest limit: both "7" and "-1" give 1.
  // Rounding comes first, so "2.9" is 2.
  const std::pair<const char*, std::int16_t> cases[] = {
      {"7", 1}, {"-1", 1}, {"1", 1}, {"4", 4}, {"2.9", 2}, {"0", 0}, {"3", 3}, {"", 0}, {"x", 0},
  };
  for (const auto& [text, code] : cases) {
    SCOPED_TRACE(std::string("\"") + text + "\"");
    HostTask host;
    host.stat = text;
    Written written(host);
    EXPECT_EQ(written.tsk->Status(), code);
    EXPECT_EQ(written.entry.stat, code);
  }
}

TEST(HostConversions, SensitivityIsPersonalAboveZero) {
  // The sign counts here, so "-1" stays 0, and "0.9" is rounded down to 0 before the comparison.
  const std::pair<const char*, int> cases[] = {
      {"2", 1}, {"1", 1}, {"0", 0}, {"", 0}, {"-1", 0}, {"0.9", 0},
  };
  for (const auto& [text, code] : cases) {
    SCOPED_TRACE(std::string("\"") + text + "\"");
    HostTask host;
    host.sen = text;
    Written written(host);
    EXPECT_EQ(written.tsk->Sensitivity(), code);
    EXPECT_EQ(written.entry.sen, code == 1);
  }
}

TEST(HostConversions, FirmTargetIsYesForAnyNonZeroNumber) {
  // Unlike sensitivity, a negative number counts as yes. "True" has no leading number and reads as
  // 0, and "0.5" rounds down to 0, so both give no.
  const std::pair<const char*, bool> cases[] = {
      {"1", true}, {"-1", true},    {"2", true},    {"0", false},
      {"", false}, {"True", false}, {"0.5", false},
  };
  for (const auto& [text, yes] : cases) {
    SCOPED_TRACE(std::string("\"") + text + "\"");
    HostTask host;
    host.ft_Date = text;
    Written written(host);
    EXPECT_EQ(PropertyValue(*written.tsk, "CVFirmTargetDate").ToBool(), yes);
    EXPECT_EQ(written.entry.ft_Date, yes);
  }
}

TEST(HostConversions, PercentIsRoundedDown) {
  const std::pair<const char*, std::int16_t> cases[] = {{"50.9", 50}, {"abc", 0}, {"100", 100}};
  for (const auto& [text, percent] : cases) {
    SCOPED_TRACE(text);
    HostTask host;
    host.PC = text;
    Written written(host);
    EXPECT_EQ(written.tsk->PercentComplete(), percent);
    EXPECT_EQ(written.entry.PC, percent);
  }
}

// A text that is no date writes the none date; the record gets the locale's rendering of it,
// which is "01/01/4501" only where the locale writes two-digit days and months.
TEST(HostConversions, DateTextsThatAreNoDateWriteTheNoneDate) {
  struct Case {
    const char* locale;
    const char* text;
    DateTime stored;
    const char* recorded;
  };
  const DateTime none = NoneDate();
  // The record holds the stored date rendered again, not the host's text: "2008-03-02" comes back
  // as "3/2/2008". The locale decides the order of day and month, so "3/2/2008" is 2 March in
  // en_US but 3 February in en_GB. A day that does not exist, such as 2/31, is not carried over
  // into the next month.
  const Case cases[] = {
      {"en_US", "3/2/2008", DateTime::At(2008, 3, 2), "3/2/2008"},
      {"en_US", "2008-03-02", DateTime::At(2008, 3, 2), "3/2/2008"},
      {"en_US", "3/2/2008 10:15 PM", DateTime::At(2008, 3, 2, 22, 15), "3/2/2008 10:15:00 PM"},
      {"en_US", "2/31/2008", none, "1/1/4501"},
      {"en_US", "tomorrow", none, "1/1/4501"},
      {"en_US", "", none, "1/1/4501"},
      {"en_US", "01/01/4501", none, "1/1/4501"},
      {"en_GB", "3/2/2008", DateTime::At(2008, 2, 3), "03/02/2008"},
      {"en_GB", "31/2/2008", none, "01/01/4501"},
      {"en_GB", "", none, "01/01/4501"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.locale) + " \"" + c.text + "\"");
    HostTask host;
    // The same text goes into one date kept as a user property and two kept in the item's own
    // fields, to show that both kinds convert alike.
    host.v_Date = c.text;
    host.s_Date = c.text;
    host.comp_Date = c.text;
    Written written(host, c.locale);
    EXPECT_EQ(PropertyValue(*written.tsk, "CVViewedDate").ToDate(written.world.locale), c.stored);
    EXPECT_EQ(written.tsk->StartDate(), c.stored);
    EXPECT_EQ(written.tsk->DateCompleted(), c.stored);
    EXPECT_EQ(written.entry.v_Date, c.recorded);
    EXPECT_EQ(written.entry.s_Date, c.recorded);
    EXPECT_EQ(written.entry.comp_Date, c.recorded);
  }
}

TEST(SetUserPropertyTest, AddsAMissingPropertyWithTheGivenType) {
  RoutineWorld world;
  auto tsk = world.NewTask();
  const auto property = SetUserProperty(*tsk, "CVViewedDate", olDateTime, Variant("3/2/2008"));
  EXPECT_EQ(property->Name(), "CVViewedDate");
  EXPECT_EQ(property->Type(), olDateTime);
  EXPECT_EQ(property->Value().ToDate(world.locale), DateTime::At(2008, 3, 2));
  EXPECT_EQ(tsk->UserProperties()->Count(), 1);
}

// A property of another type is kept as it is: only its value is set, converted to its type.
TEST(SetUserPropertyTest, SetsAnExistingPropertyWithoutTouchingItsType) {
  RoutineWorld world;
  auto tsk = world.NewTask();
  // Added before the write and with a type other than the yes/no one, so WriteTask finds the
  // property instead of creating it.
  tsk->UserProperties()->Add("CVFirmTargetDate", olInteger);
  HostTask host;
  host.ft_Date = "1";
  auto pieces = PiecesOf({host});
  sTask entry;
  world.routines.WriteTask(*tsk, entry, 0, pieces);
  EXPECT_EQ(PropertyType(*tsk, "CVFirmTargetDate"), olInteger);
  EXPECT_EQ(PropertyValue(*tsk, "CVFirmTargetDate").ToDouble(), 1);
  EXPECT_TRUE(entry.ft_Date);
  // A task item carries seven linking properties. The one added above is reused, so an eighth
  // would mean a duplicate.
  EXPECT_EQ(tsk->UserProperties()->Count(), 7);
}

TEST(ReadUserPropertyTest, FailsWhenTheItemLacksTheProperty) {
  RoutineWorld world;
  auto tsk = world.NewTask();
  // Accepts any error description, since "(no error)" is what DescriptionOf returns when nothing
  // is thrown.
  EXPECT_NE(DescriptionOf([&] { ReadUserProperty(*tsk, "CVTaskID"); }), "(no error)");
  SetUserProperty(*tsk, "CVTaskID", olInteger, 12.0);
  // Reading under a lower-case name shows that the lookup ignores case.
  EXPECT_EQ(ReadUserProperty(*tsk, "cvtaskid").ToDouble(), 12);
}

// The sign is part of the key: a stored -4 matches -4 but not 4.
TEST(MatchesKeyTest, ComparesTheIdentityRoundedDown) {
  RoutineWorld world;
  auto tsk = world.NewTask();
  const auto property = SetUserProperty(*tsk, "CVTaskID", olInteger, -4.0);
  EXPECT_TRUE(MatchesKey(*property, -4));
  EXPECT_FALSE(MatchesKey(*property, 4));
}

}  // namespace
}  // namespace ferrymark::outlook
