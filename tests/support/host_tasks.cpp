#include "host_tasks.h"

namespace ferrymark::testing {

std::array<std::string, 18> HostTask::Fields() const {
  return {t_ID, title,  p_ID,   pt_ID,  f_ID,   PC,     comm,   s_Date, d_Date,
          comp_Date, r_ID, v_Date, a_Date, ft_Date, c_Date, stat, sen,    mod_Time};
}

std::string HostTask::Text() const {
  std::string text;
  const auto fields = Fields();
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) text += '|';
    text += fields[i];
  }
  return text;
}

std::string TaskString(const std::vector<HostTask>& tasks) {
  std::string text;
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    if (i > 0) text += '|';
    text += tasks[i].Text();
  }
  return text;
}

exchange::TaskPieces PiecesOf(const std::vector<HostTask>& tasks) {
  return exchange::SplitTaskString(TaskString(tasks));
}

std::vector<HostTask> TasksOf(const std::string& resultString) {
  std::vector<HostTask> tasks;
  if (resultString.empty()) return tasks;
  const exchange::TaskPieces pieces = exchange::SplitTaskString(resultString);
  for (std::size_t start = 0; start + 18 <= pieces.size(); start += 18) {
    HostTask t;
    std::string* fields[18] = {&t.t_ID,   &t.title,  &t.p_ID,      &t.pt_ID,  &t.f_ID,
                               &t.PC,     &t.comm,   &t.s_Date,    &t.d_Date, &t.comp_Date,
                               &t.r_ID,   &t.v_Date, &t.a_Date,    &t.ft_Date, &t.c_Date,
                               &t.stat,   &t.sen,    &t.mod_Time};
    for (std::size_t k = 0; k < 18; ++k) *fields[k] = pieces[start + k];
    // The result writes flags as words; a host writes them back as numbers.
    t.ft_Date = t.ft_Date == "True" ? "1" : "0";
    t.sen = t.sen == "True" ? "1" : "0";
    tasks.push_back(t);
  }
  return tasks;
}

}  // namespace ferrymark::testing
