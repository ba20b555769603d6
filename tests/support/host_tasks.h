#pragma once

#include <array>
#include <string>
#include <vector>

#include "ferrymark/exchange/task_string.h"

namespace ferrymark::testing {

// One host task as its 18 text fields, with readable defaults: a task with identity 1, dates in
// en_US form, no parent, folder or recurrence.
struct HostTask {
  std::string t_ID = "1";
  std::string title = "Call supplier";
  std::string p_ID = "1";
  std::string pt_ID = "";
  std::string f_ID = "";
  std::string PC = "0";
  std::string comm = "";
  std::string s_Date = "3/1/2008";
  std::string d_Date = "3/5/2008";
  std::string comp_Date = "";
  std::string r_ID = "";
  std::string v_Date = "";
  std::string a_Date = "";
  std::string ft_Date = "0";
  std::string c_Date = "2/28/2008";
  std::string stat = "0";
  std::string sen = "0";
  std::string mod_Time = "3/1/2008 10:15:00 AM";

  std::array<std::string, 18> Fields() const;
  // The task's fields joined by "|".
  std::string Text() const;
};

// Tasks joined into one task string.
std::string TaskString(const std::vector<HostTask>& tasks);
// The split form, for calling item routines directly.
exchange::TaskPieces PiecesOf(const std::vector<HostTask>& tasks);

// The host tasks a result string describes, as a host writes them back (flags as numbers).
std::vector<HostTask> TasksOf(const std::string& resultString);

}  // namespace ferrymark::testing
