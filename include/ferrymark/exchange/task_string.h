#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "ferrymark/exchange/task_record.h"

namespace ferrymark::exchange {

// Number of text fields one task occupies in the task string.
inline constexpr std::int16_t kFieldsPerTask = 18;

// The task string split at every "|", empty pieces kept. Held in blocks rather than one array:
// a large host's pieces in one array (57 MB at 100,000 tasks) are more than the allocator keeps
// between passes, so every pass would fault that memory in from the kernel again.
using TaskPieces = std::deque<std::string>;

// True when the text holds at least one "|", that is, when it carries tasks at all.
bool HoldsTasks(std::string_view taskString);

TaskPieces SplitTaskString(std::string_view taskString);

// The highest piece index divided by fieldsPerTask, rounded half to even: a well-formed string of
// N tasks gives N, with or without one trailing separator. "Division by zero" when fieldsPerTask
// is 0.
std::int32_t TaskCount(const TaskPieces& pieces, std::int16_t fieldsPerTask);

// The element index of field k of task `It`, in wide arithmetic.
std::int64_t FieldIndex(std::int64_t It, int k);

// Field k of task `It`; "Subscript out of range" when it lies outside the pieces.
std::string& FieldOf(TaskPieces& pieces, std::int64_t It, int k);
const std::string& FieldOf(const TaskPieces& pieces, std::int64_t It, int k);

// The result string: 18 fields a record, "|" between fields and records, none at the end; the
// empty text for no records. -1 in pt_ID, f_ID and r_ID is written as the empty field; booleans
// as True or False. A "|" inside a text field is written as U+00A6 (broken bar) so that it cannot
// shift the fields after it.
std::string JoinResultString(const std::vector<sTask>& records);

// The 18 fields of one record as the result string writes them.
void AppendRecord(std::string& out, const sTask& record);

}  // namespace ferrymark::exchange
