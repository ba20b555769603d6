/*
 * Pins down the text format at its lowest level: splitting at bars, counting tasks from the number
 * of pieces, finding a field by task and position, and joining records into a result string. The
 * last tests lead back to the first, since joined records are split and counted again to prove
 * that their fields stay in place.
 */
#include "ferrymark/exchange/task_string.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "ferrymark/platform/error.h"

namespace ferrymark::exchange {
namespace {

// One bar fewer than pieces, since n bars always split into n + 1 pieces.
std::string Pieces(std::size_t count) {
  std::string text;
  for (std::size_t i = 1; i < count; ++i) text += '|';
  return text;
}

TEST(TaskString, SplitKeepsEveryPieceEmptyOnesIncluded) {
  EXPECT_EQ(SplitTaskString("a||b|"), (TaskPieces{"a", "", "b", ""}));
  EXPECT_EQ(SplitTaskString(""), (TaskPieces{""}));
  EXPECT_EQ(SplitTaskString("|"), (TaskPieces{"", ""}));
  // Splitting "" still gives one piece, so emptiness is decided from the text itself. "0", which a
  // new control reads, also means no tasks.
  EXPECT_FALSE(HoldsTasks(""));
  EXPECT_FALSE(HoldsTasks("0"));
  EXPECT_TRUE(HoldsTasks("|"));
}

// The count is (pieces - 1) / 18, rounded. Of the exact halves, 10 pieces give 0.5 and so 0, 28
// give 1.5 and so 2, and 46 give 2.5 and so 2.
TEST(TaskString, TaskCountRoundsTheHighestIndexOverEighteenHalfToEven) {
  const struct {
    std::size_t pieces;
    std::int32_t expected;
  } cases[] = {{2, 0}, {10, 0}, {18, 1}, {19, 1}, {28, 2}, {36, 2}, {37, 2}, {46, 2}, {54, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pieces);
    const TaskPieces pieces = SplitTaskString(Pieces(c.pieces));
    ASSERT_EQ(pieces.size(), c.pieces);
    EXPECT_EQ(TaskCount(pieces, kFieldsPerTask), c.expected);
  }
  try {
    TaskCount(SplitTaskString(Pieces(18)), 0);
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.Description(), "Division by zero");
  }
}

// Index 2000 * 18 + 17 is 36017, past the 16-bit limit of 32767. 1820 * 18 + 8 is 32768, the first
// value beyond it.
TEST(TaskString, FieldLookupUsesWideArithmeticAndChecksTheBounds) {
  TaskPieces pieces(18 * 2000 + 18);
  FieldOf(pieces, 2000, 17) = "last";
  EXPECT_EQ(pieces.back(), "last");
  EXPECT_EQ(FieldIndex(1820, 8), 32768);
  // The first and last pairs both give 36018, one past the last piece; the middle one gives -18.
  for (auto [it, k] : {std::pair{2001, 0}, std::pair{-1, 0}, std::pair{2000, 18}}) {
    try {
      FieldOf(pieces, it, k);
      FAIL() << it << "," << k;
    } catch (const Error& e) {
      EXPECT_EQ(e.Description(), "Subscript out of range");
    }
  }
}

sTask SampleRecord() {
  sTask r;
  r.t_ID = 12;
  r.title = "Call supplier";
  r.p_ID = 1;
  r.pt_ID = -1;
  r.f_ID = 3;
  r.s_Date = "3/5/2008";
  r.d_Date = "3/5/2008";
  r.comp_Date = "1/1/4501";
  r.r_ID = -1;
  r.c_Date = "2/28/2008";
  r.mod_Time = "3/1/2008 10:15:00 AM";
  return r;
}

// A -1 is written as an empty field for pt_ID, f_ID and r_ID, but as "-1" for t_ID, p_ID, PC and
// stat. The flags become the words True and False.
TEST(ResultString, WritesRecordsInFieldOrderWithTheNoneAndWordRules) {
  EXPECT_EQ(JoinResultString({}), "");
  EXPECT_EQ(JoinResultString({SampleRecord()}),
            "12|Call supplier|1||3|0||3/5/2008|3/5/2008|1/1/4501||||False|2/28/2008|0|False|"
            "3/1/2008 10:15:00 AM");

  sTask r;
  r.t_ID = -1;
  r.p_ID = -1;
  r.PC = -1;
  r.stat = -1;
  r.pt_ID = -1;
  r.f_ID = -1;
  r.r_ID = 4;
  r.ft_Date = true;
  r.sen = true;
  EXPECT_EQ(JoinResultString({r}), "-1||-1|||-1|||||4|||True||-1|True|");
}

TEST(ResultString, NRecordsHoldEighteenFieldsEachAndNoTrailingSeparator) {
  const std::vector<sTask> records(5, SampleRecord());
  const std::string text = JoinResultString(records);
  // Five records have 90 fields and so 89 bars; a trailing bar would make it 90.
  EXPECT_EQ(std::count(text.begin(), text.end(), '|'), 18 * 5 - 1);
  EXPECT_NE(text.back(), '|');
  EXPECT_EQ(TaskCount(SplitTaskString(text), kFieldsPerTask), 5);
}

TEST(ResultString, ABarInsideATextFieldCannotShiftTheFieldsAfterIt) {
  sTask r = SampleRecord();
  r.title = "Buy A|B cables";
  r.comm = "|notes|";
  r.mod_Time = "x|";
  const std::string text = JoinResultString({r, SampleRecord()});
  const TaskPieces pieces = SplitTaskString(text);
  ASSERT_EQ(pieces.size(), 36u);
  // The literal is split because the B would otherwise be read as another digit of the hex escape.
  EXPECT_EQ(pieces[1], "Buy A\xC2\xA6" "B cables");
  EXPECT_EQ(pieces[6], "\xC2\xA6notes\xC2\xA6");
  EXPECT_EQ(pieces[17], "x\xC2\xA6");
  // The second record starts exactly at piece 18, so the bars typed in the first one moved
  // nothing.
  EXPECT_EQ(pieces[18], "12");
}

}  // namespace
}  // namespace ferrymark::exchange
