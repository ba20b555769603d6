#include "host_tasks.h"

#include <algorithm>

#include "ferrymark/exchange/task_record.h"
#include "ferrymark/platform/numbers.h"

namespace ferrymark::demo {
namespace {

constexpr std::string_view kBrokenBar = "\u00A6";

std::string WithoutSeparators(const std::string& text) {
  std::string result;
  for (const char c : text) {
    if (c == '|') {
      result += kBrokenBar;
    } else {
      result += c;
    }
  }
  return result;
}

double Identity(const std::string& t_ID) {
  return RoundDown(LeadingNumber(t_ID));
}

std::string FlagAsNumber(const std::string& word) {
  return word == "True" ? "1" : "0";
}

}  // namespace

const std::array<const char*, exchange::kFieldsPerTask>& FieldNames() {
  static const std::array<const char*, exchange::kFieldsPerTask> names = {
      "t_ID",      "title", "p_ID",   "pt_ID",  "f_ID",    "PC",     "comm", "s_Date", "d_Date",
      "comp_Date", "r_ID",  "v_Date", "a_Date", "ft_Date", "c_Date", "stat", "sen",    "mod_Time"};
  return names;
}

std::string BuildTaskString(const std::vector<HostRow>& rows) {
  std::string text;
  bool first = true;
  for (const HostRow& row : rows) {
    for (const std::string& field : row) {
      if (!first) text += '|';
      first = false;
      text += WithoutSeparators(field);
    }
  }
  return text;
}

int ApplyResultString(std::vector<HostRow>& rows, std::string_view resultString) {
  if (resultString.empty()) return 0;
  const exchange::TaskPieces pieces = exchange::SplitTaskString(resultString);
  int applied = 0;
  for (std::size_t start = 0; start + exchange::kFieldsPerTask <= pieces.size();
       start += exchange::kFieldsPerTask) {
    HostRow record;
    std::copy_n(pieces.begin() + static_cast<std::ptrdiff_t>(start), record.size(), record.begin());
    record[exchange::field::ft_Date] = FlagAsNumber(record[exchange::field::ft_Date]);
    record[exchange::field::sen] = FlagAsNumber(record[exchange::field::sen]);

    const double identity = Identity(record[exchange::field::t_ID]);
    const auto row = std::find_if(rows.begin(), rows.end(), [&](const HostRow& candidate) {
      return Identity(candidate[exchange::field::t_ID]) == identity;
    });
    if (row == rows.end()) {
      rows.push_back(record);
    } else {
      *row = record;
    }
    ++applied;
  }
  return applied;
}

}  // namespace ferrymark::demo
