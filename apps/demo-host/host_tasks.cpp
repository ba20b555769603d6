/*
 * Holds the names of a task's fields in one shared table, each name at the index its field has in
 * a row.
 */
#include "host_tasks.h"

namespace ferrymark::demo {

const std::array<const char*, exchange::kFieldsPerTask>& FieldNames() {
  static const std::array<const char*, exchange::kFieldsPerTask> names = {
      "t_ID",      "title", "p_ID",   "pt_ID",  "f_ID",    "PC",     "comm", "s_Date", "d_Date",
      "comp_Date", "r_ID",  "v_Date", "a_Date", "ft_Date", "c_Date", "stat", "sen",    "mod_Time"};
  return names;
}

}  // namespace ferrymark::demo
