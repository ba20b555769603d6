#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "ferrymark/exchange/task_string.h"

namespace ferrymark::demo {

// One row of the host's task list: the 18 fields of a task as the host keeps them, dates as text.
using HostRow = std::array<std::string, exchange::kFieldsPerTask>;

// The names of the 18 fields, in their order.
const std::array<const char*, exchange::kFieldsPerTask>& FieldNames();

// The rows as one task string. A "|" typed into a cell would shift every later field, so it is
// sent as U+00A6, as the control writes it back.
std::string BuildTaskString(const std::vector<HostRow>& rows);

// Writes each record of a result string over the row with the same t_ID, as a host does: the
// flags come back as the words True and False and are kept as the numbers 1 and 0. A record
// whose t_ID no row holds is added as a new row. Returns the number of records applied.
int ApplyResultString(std::vector<HostRow>& rows, std::string_view resultString);

}  // namespace ferrymark::demo
