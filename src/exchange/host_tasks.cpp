#include "ferrymark/exchange/host_tasks.h"

#include <algorithm>
#include <unordered_map>

#include "ferrymark/platform/error.h"
#include "ferrymark/platform/numbers.h"

namespace ferrymark::exchange {
namespace {

// U+00A6 BROKEN BAR in UTF-8, the result string's stand-in for a "|" inside a field.
constexpr std::string_view kBrokenBar = "\xC2\xA6";

// The pieces as whole tasks: one trailing empty piece (a trailing "|") is dropped. What else is
// left over is reported, naming what the text is (`what`).
std::vector<HostTask> WholeTasks(std::string_view text, const char* what) {
  std::vector<HostTask> tasks;
  if (text.empty()) return tasks;
  TaskPieces pieces = SplitTaskString(text);
  if (pieces.size() % kFieldsPerTask == 1 && pieces.back().empty()) pieces.pop_back();
  if (pieces.size() % kFieldsPerTask != 0) {
    throw Error(std::string(what) + " holds " + std::to_string(pieces.size()) +
                (pieces.size() == 1 ? " field" : " fields") +
                ", which is not a whole number of tasks of " + std::to_string(kFieldsPerTask) +
                " fields each: a field is missing or holds a \"|\"");
  }
  tasks.resize(pieces.size() / kFieldsPerTask);
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    tasks[i / kFieldsPerTask][i % kFieldsPerTask] = std::move(pieces[i]);
  }
  return tasks;
}

// The result string's words for a flag, as the number a task string reads the same way.
void FlagAsNumber(std::string& flag) {
  if (flag == "True") {
    flag = '1';
  } else if (flag == "False") {
    flag = '0';
  }
}

double Identity(const HostTask& task) {
  return RoundDown(LeadingNumber(task[field::t_ID]));
}

}  // namespace

std::vector<HostTask> HostTasksOf(std::string_view taskString) {
  return WholeTasks(taskString, "the task string");
}

std::string TaskStringOf(const std::vector<HostTask>& tasks) {
  std::string text;
  bool first = true;
  for (const HostTask& task : tasks) {
    for (const std::string& field : task) {
      if (!first) text.push_back('|');
      first = false;
      for (const char c : field) {
        if (c == '|') {
          text.append(kBrokenBar);
        } else {
          text.push_back(c);
        }
      }
    }
  }
  return text;
}

std::size_t ApplyResultString(std::vector<HostTask>& tasks, std::string_view resultString) {
  std::vector<HostTask> records = WholeTasks(resultString, "the result string");

  // The tasks of each identity in list order; a record takes the first one still untouched.
  std::unordered_map<double, std::vector<std::size_t>> byIdentity;
  for (std::size_t i = tasks.size(); i-- > 0;) byIdentity[Identity(tasks[i])].push_back(i);

  for (HostTask& record : records) {
    FlagAsNumber(record[field::ft_Date]);
    FlagAsNumber(record[field::sen]);
    const auto match = byIdentity.find(Identity(record));
    if (match == byIdentity.end() || match->second.empty()) {
      tasks.push_back(std::move(record));
    } else {
      tasks[match->second.back()] = std::move(record);
      match->second.pop_back();
    }
  }
  return records.size();
}

}  // namespace ferrymark::exchange
