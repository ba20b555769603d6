/*
 * Converts between tasks and one flat text whose fields are separated by "|". Incoming text is cut
 * at every bar into a list of pieces, and a field is then found by its task number and its
 * position within the task. Results go the other way: each record is written as eighteen fields in
 * a fixed order, and the records are joined with the same separator. Nothing marks where a task
 * begins, so one field too many or too few would shift everything after it.
 */
#include "ferrymark/exchange/task_string.h"

#include <algorithm>

#include "ferrymark/platform/error.h"
#include "ferrymark/platform/numbers.h"

namespace ferrymark::exchange {
namespace {

constexpr char kSeparator = '|';
// U+00A6 BROKEN BAR in UTF-8: stands in for a "|" inside a text field of the result string.
constexpr std::string_view kBrokenBar = "\xC2\xA6";

// Going byte by byte is sound in UTF-8, where no byte of a longer character equals "|". The swap
// cannot be undone by a reader, since a broken bar may also have been in the text.
void AppendText(std::string& out, std::string_view text) {
  for (char c : text) {
    if (c == kSeparator) {
      out.append(kBrokenBar);
    } else {
      out.push_back(c);
    }
  }
}

void AppendNumber(std::string& out, std::int16_t value) {
  out.append(std::to_string(value));
}

// The value -1 leaves the field empty. The caller still writes the separators around it, so the
// later fields keep their places.
void AppendIdentityOrEmpty(std::string& out, std::int16_t value) {
  if (value != -1) AppendNumber(out, value);
}

void AppendWord(std::string& out, bool value) {
  out.append(value ? "True" : "False");
}

// Texts as they stand (a "|" grows by a byte) and at most six characters a number: enough to
// build the result without growing it again and again.
std::size_t ResultSize(const std::vector<sTask>& records) {
  // Six characters hold "-32768", five hold "False", and eighteen covers the separators, with the
  // one between records. That makes 76 a record before its texts.
  constexpr std::size_t kNumbersAndSeparators = 8 * 6 + 2 * 5 + 18;
  std::size_t size = 0;
  for (const sTask& r : records) {
    size += kNumbersAndSeparators + r.title.size() + r.comm.size() + r.s_Date.size() +
            r.d_Date.size() + r.comp_Date.size() + r.v_Date.size() + r.a_Date.size() +
            r.c_Date.size() + r.mod_Time.size();
  }
  return size;
}

}  // namespace

bool HoldsTasks(std::string_view taskString) {
  return taskString.find(kSeparator) != std::string_view::npos;
}

// Gives one piece more than there are bars: "a||b" gives "a", "" and "b", and an empty text gives
// one empty piece.
TaskPieces SplitTaskString(std::string_view taskString) {
  TaskPieces pieces;
  std::size_t start = 0;
  while (true) {
    const std::size_t bar = taskString.find(kSeparator, start);
    if (bar == std::string_view::npos) {
      pieces.emplace_back(taskString.substr(start));
      return pieces;
    }
    pieces.emplace_back(taskString.substr(start, bar - start));
    start = bar + 1;
  }
}

std::int32_t TaskCount(const TaskPieces& pieces, std::int16_t fieldsPerTask) {
  // Dividing a double by zero would give infinity or NaN rather than an error, so zero is caught
  // here.
  if (fieldsPerTask == 0) throw Error(ErrorKind::DivisionByZero);
  // The highest index is divided, not the number of pieces, and the fraction is left to
  // ToInt32Checked: 36 pieces at 18 fields give 35 / 18, about 1.94.
  const double highestIndex = static_cast<double>(pieces.size()) - 1.0;
  return ToInt32Checked(highestIndex / fieldsPerTask);
}

std::int64_t FieldIndex(std::int64_t It, int k) {
  return It * kFieldsPerTask + k;
}

// The reference points into the list, so writing through it changes the piece, and adding or
// removing pieces may invalidate it.
std::string& FieldOf(TaskPieces& pieces, std::int64_t It, int k) {
  const std::int64_t index = FieldIndex(It, k);
  if (index < 0 || index >= static_cast<std::int64_t>(pieces.size())) {
    throw Error(ErrorKind::SubscriptOutOfRange);
  }
  return pieces[static_cast<std::size_t>(index)];
}

const std::string& FieldOf(const TaskPieces& pieces, std::int64_t It, int k) {
  // Casting const away is sound because the other overload only looks the piece up, and the result
  // is const again.
  return FieldOf(const_cast<TaskPieces&>(pieces), It, k);
}

// The order of these lines is the format. A record has 17 separators and none at its end;
// JoinResultString puts one between records, so two records make 35 bars and 36 pieces.
void AppendRecord(std::string& out, const sTask& r) {
  AppendNumber(out, r.t_ID);
  out.push_back(kSeparator);
  AppendText(out, r.title);
  out.push_back(kSeparator);
  AppendNumber(out, r.p_ID);
  out.push_back(kSeparator);
  AppendIdentityOrEmpty(out, r.pt_ID);
  out.push_back(kSeparator);
  AppendIdentityOrEmpty(out, r.f_ID);
  out.push_back(kSeparator);
  AppendNumber(out, r.PC);
  out.push_back(kSeparator);
  AppendText(out, r.comm);
  out.push_back(kSeparator);
  AppendText(out, r.s_Date);
  out.push_back(kSeparator);
  AppendText(out, r.d_Date);
  out.push_back(kSeparator);
  AppendText(out, r.comp_Date);
  out.push_back(kSeparator);
  AppendIdentityOrEmpty(out, r.r_ID);
  out.push_back(kSeparator);
  AppendText(out, r.v_Date);
  out.push_back(kSeparator);
  AppendText(out, r.a_Date);
  out.push_back(kSeparator);
  AppendWord(out, r.ft_Date);
  out.push_back(kSeparator);
  AppendText(out, r.c_Date);
  out.push_back(kSeparator);
  AppendNumber(out, r.stat);
  out.push_back(kSeparator);
  AppendWord(out, r.sen);
  out.push_back(kSeparator);
  AppendText(out, r.mod_Time);
}

std::string JoinResultString(const std::vector<sTask>& records) {
  std::string out;
  out.reserve(ResultSize(records));
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (i > 0) out.push_back(kSeparator);
    AppendRecord(out, records[i]);
  }
  return out;
}

}  // namespace ferrymark::exchange
