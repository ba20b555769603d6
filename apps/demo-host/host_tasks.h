#pragma once

#include <array>

#include "ferrymark/exchange/host_tasks.h"

namespace ferrymark::demo {

// One row of the host's task list: the 18 fields of a task as the host keeps them, dates as text.
using HostRow = exchange::HostTask;

// The names of the 18 fields, in their order.
const std::array<const char*, exchange::kFieldsPerTask>& FieldNames();

}  // namespace ferrymark::demo
