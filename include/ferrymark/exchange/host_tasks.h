#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "ferrymark/exchange/task_string.h"

namespace ferrymark::exchange {

// One task as a host keeps it: its 18 fields as text, in the task string's order, with the flags
// ft_Date and sen as numbers, the form in which a task string is read.
using HostTask = std::array<std::string, kFieldsPerTask>;

// The tasks of a task string, in order; one trailing "|" is tolerated and the empty text holds no
// task. Fails with a description when the fields are not a whole number of tasks: such a list
// could not be written back without losing the fields after the last whole task.
std::vector<HostTask> HostTasksOf(std::string_view taskString);

// Fails with a description naming the tasks (by position and t_ID) when a t_ID is no whole
// number or when two read as the same number ("12" and "012"): a pass links tasks to items by
// that number, so such tasks would take each other's items.
void RequireDistinctWholeIds(const std::vector<HostTask>& tasks);

// The tasks as one task string. A "|" inside a field is written as U+00A6 (broken bar), as the
// result string writes it, so that it cannot shift the fields after it.
std::string TaskStringOf(const std::vector<HostTask>& tasks);

// Applies a result string to a host's task list, as a host does after a pass. Each record is
// written over the task with the same t_ID (the whole number at the start of the text, as the
// pass links them; of tasks sharing one, the first this result has not written yet). Its flags
// come back as the words True and False and are kept as 1 and 0, because a task string reads the
// word True as no. Tasks without a record stay as they are, and the order is kept; a record whose
// t_ID no task holds is added at the end, so nothing the store handed back is dropped. Returns
// the number of records. Fails with a description, changing nothing, when the result string is
// not a whole number of records.
std::size_t ApplyResultString(std::vector<HostTask>& tasks, std::string_view resultString);

}  // namespace ferrymark::exchange
