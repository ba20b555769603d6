/*
 * Checks the task string in both directions. CheckTaskString splits the input once and hands the
 * same pieces to CheckSplit, which tests splitting, counting and field lookup, and to CheckJoin,
 * which builds records from them, joins these and splits the result again. The expected output
 * comes from separate helpers here, so the joining code is not compared with itself.
 */
#include "ferrymark/exchange/task_string.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "checks.h"
#include "ferrymark/platform/error.h"
#include "ferrymark/platform/numbers.h"
#include "require.h"

namespace ferrymark::fuzz {
namespace {

using exchange::kFieldsPerTask;
using exchange::sTask;

// Reads the leading number, rounds it down and limits it to 16 bits, so 40000 gives 32767. The
// limit must precede the cast, because converting a double outside the target's range is
// undefined; NaN is handled first because clamp would pass it through.
std::int16_t Int16Of(std::string_view text) {
  const double value = RoundDown(LeadingNumber(text));
  if (std::isnan(value)) return 0;
  return static_cast<std::int16_t>(std::clamp(value, -32768.0, 32767.0));
}

std::string WithBrokenBars(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '|') {
      out += "\xC2\xA6";
    } else {
      out += c;
    }
  }
  return out;
}

std::string IdentityText(std::int16_t value) {
  return value == -1 ? "" : std::to_string(value);
}

// A record whose every field comes from the text, one piece a field from `first` on.
sTask RecordOf(const exchange::TaskPieces& pieces, std::size_t first) {
  // Does no bounds check, so the caller must ensure that a full task's pieces exist from `first`
  // on.
  const auto piece = [&](int k) -> const std::string& { return pieces[first + k]; };
  namespace f = exchange::field;
  sTask r;
  r.t_ID = Int16Of(piece(f::t_ID));
  r.title = piece(f::title);
  r.p_ID = Int16Of(piece(f::p_ID));
  r.pt_ID = Int16Of(piece(f::pt_ID));
  r.f_ID = Int16Of(piece(f::f_ID));
  r.PC = Int16Of(piece(f::PC));
  r.comm = piece(f::comm);
  r.s_Date = piece(f::s_Date);
  r.d_Date = piece(f::d_Date);
  r.comp_Date = piece(f::comp_Date);
  r.r_ID = Int16Of(piece(f::r_ID));
  r.v_Date = piece(f::v_Date);
  r.a_Date = piece(f::a_Date);
  r.ft_Date = Int16Of(piece(f::ft_Date)) != 0;
  r.c_Date = piece(f::c_Date);
  r.stat = Int16Of(piece(f::stat));
  // Unlike ft_Date, which any nonzero number sets, this flag needs a positive one: "-1" gives true
  // there and false here.
  r.sen = Int16Of(piece(f::sen)) > 0;
  r.mod_Time = piece(f::mod_Time);
  return r;
}

// The 18 texts the result string must hold for the record.
std::vector<std::string> Written(const sTask& r) {
  const auto word = [](bool value) { return std::string(value ? "True" : "False"); };
  // CheckJoin compares these by index, so their order must match the positions in exchange::field.
  return {std::to_string(r.t_ID),
          WithBrokenBars(r.title),
          std::to_string(r.p_ID),
          IdentityText(r.pt_ID),
          IdentityText(r.f_ID),
          std::to_string(r.PC),
          WithBrokenBars(r.comm),
          WithBrokenBars(r.s_Date),
          WithBrokenBars(r.d_Date),
          WithBrokenBars(r.comp_Date),
          IdentityText(r.r_ID),
          WithBrokenBars(r.v_Date),
          WithBrokenBars(r.a_Date),
          word(r.ft_Date),
          WithBrokenBars(r.c_Date),
          std::to_string(r.stat),
          word(r.sen),
          WithBrokenBars(r.mod_Time)};
}

void CheckSplit(std::string_view input, const exchange::TaskPieces& pieces) {
  const auto bars = static_cast<std::size_t>(std::count(input.begin(), input.end(), '|'));
  Require(pieces.size() == bars + 1, "a text splits into one piece more than it has separators");
  Require(exchange::HoldsTasks(input) == (bars > 0), "a text holds tasks when it has a separator");
  std::string joined;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) joined += '|';
    joined += pieces[i];
  }
  Require(joined == input, "the pieces joined by separators give the text back");

  const std::int32_t count = exchange::TaskCount(pieces, kFieldsPerTask);
  // With 28 pieces the highest index is 27, and 27 / 18 = 1.5 rounds to 2 tasks. The second then
  // lacks fields 10 to 17, which is why the loop below must accept out-of-range failures.
  const double expected = std::nearbyint((static_cast<double>(pieces.size()) - 1.0) / 18.0);
  Require(count == expected, "the task count is the highest index over 18, rounded half to even");
  for (std::int32_t It = 0; It < count; ++It) {
    for (int k = 0; k < kFieldsPerTask; ++k) {
      const auto index = static_cast<std::size_t>(It) * kFieldsPerTask + k;
      try {
        const std::string& field = exchange::FieldOf(pieces, It, k);
        // Comparing addresses shows that the very element is returned, where equal text could also
        // come from another piece.
        Require(index < pieces.size() && &field == &pieces[index],
                "a field is the piece at task times 18 plus its position");
      } catch (const Error& error) {
        Require(index >= pieces.size() && error.Description() == descriptions::kSubscriptOutOfRange,
                "only a field past the last piece is out of range");
      }
    }
  }
}

void CheckJoin(std::string_view input, const exchange::TaskPieces& pieces) {
  std::vector<sTask> records;
  // Only complete groups become records: 35 pieces give one, and the 17 left over are skipped.
  for (std::size_t first = 0; first + kFieldsPerTask <= pieces.size(); first += kFieldsPerTask) {
    records.push_back(RecordOf(pieces, first));
  }
  // Texts that hold separators, as the store may hand them back.
  sTask whole;
  whole.title = std::string(input);
  whole.comm = std::string(input);
  whole.mod_Time = std::string(input);
  // Makes sure each run covers an identity of -1, which is written as an empty field.
  whole.pt_ID = -1;
  records.push_back(whole);

  const std::string result = exchange::JoinResultString(records);
  const exchange::TaskPieces written = exchange::SplitTaskString(result);
  Require(written.size() == records.size() * kFieldsPerTask,
          "a result string of N records has 18 N fields, whatever their texts hold");
  for (std::size_t i = 0; i < records.size(); ++i) {
    const auto expected = Written(records[i]);
    for (int k = 0; k < kFieldsPerTask; ++k) {
      Require(written[i * kFieldsPerTask + k] == expected[k],
              "field " + std::to_string(k) + " of record " + std::to_string(i) +
                  " is written as the record holds it");
    }
  }
  // Needs its own call, since `records` always holds at least the record added above.
  Require(exchange::JoinResultString({}).empty(), "no records give the empty text");
}

}  // namespace

void CheckTaskString(std::string_view input) {
  const exchange::TaskPieces pieces = exchange::SplitTaskString(input);
  CheckSplit(input, pieces);
  CheckJoin(input, pieces);
}

}  // namespace ferrymark::fuzz
