/*
 * Turns host tasks into the exchange's text form and result strings back into host tasks.
 */
#include "host_tasks.h"

#include "ferrymark/exchange/host_tasks.h"

namespace ferrymark::testing {

// The order must match the declaration order of the members, because TasksOf fills them by
// position, f[0] to f[17].
std::array<std::string, 18> HostTask::Fields() const {
  return {t_ID,      title, p_ID,   pt_ID,  f_ID,    PC,     comm, s_Date, d_Date,
          comp_Date, r_ID,  v_Date, a_Date, ft_Date, c_Date, stat, sen,    mod_Time};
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
    // The same bar separates tasks and fields, so two tasks make 36 fields with 35 bars, and only
    // the count of 18 tells where a task ends.
    if (i > 0) text += '|';
    text += tasks[i].Text();
  }
  return text;
}

exchange::TaskPieces PiecesOf(const std::vector<HostTask>& tasks) {
  return exchange::SplitTaskString(TaskString(tasks));
}

std::vector<HostTask> TasksOf(const std::string& resultString) {
  std::vector<exchange::HostTask> fields;
  exchange::ApplyResultString(fields, resultString);
  std::vector<HostTask> tasks;
  for (const exchange::HostTask& f : fields) {
    tasks.push_back({f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8], f[9], f[10], f[11],
                     f[12], f[13], f[14], f[15], f[16], f[17]});
  }
  return tasks;
}

}  // namespace ferrymark::testing
