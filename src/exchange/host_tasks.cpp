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

// Digits with an optional minus, blanks around them allowed as the pass reads them.
bool IsWholeNumber(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  if (text.starts_with('-')) text.remove_prefix(1);
  // Fifteen digits stay exact as the double the pass links by.
  return !text.empty() && text.size() <= 15 &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string Quoted(const std::string& field) {
  return "\"" + field + "\"";
}

}  // namespace

void RequireDistinctWholeIds(const std::vector<HostTask>& tasks) {
  constexpr std::size_t kMostNamed = 10;
  std::vector<std::string> faults;
  std::unordered_map<double, std::size_t> firstOf;
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    const std::string& id = tasks[i][field::t_ID];
    if (!IsWholeNumber(id)) {
      faults.push_back("task " + std::to_string(i + 1) + " has the t_ID " + Quoted(id) +
                       ", which is no whole number");
      continue;
    }
    const auto [first, added] = firstOf.emplace(Identity(tasks[i]), i);
    if (!added) {
      faults.push_back("tasks " + std::to_string(first->second + 1) + " and " +
                       std::to_string(i + 1) + " have one t_ID (" +
                       Quoted(tasks[first->second][field::t_ID]) + " and " + Quoted(id) + ")");
    }
  }
  if (faults.empty()) return;
  std::string text;
  for (std::size_t i = 0; i < faults.size() && i < kMostNamed; ++i) {
    text += (i == 0 ? "" : "; ") + faults[i];
  }
  if (faults.size() > kMostNamed) {
    text += "; and " + std::to_string(faults.size() - kMostNamed) + " more";
  }
  throw Error(text +
              ": a pass links each task to its items by the whole number of its t_ID, so "
              "tasks whose t_IDs are no whole numbers or read as one number would share "
              "items and lose each other's data");
}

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
