#pragma once

#include <filesystem>
#include <vector>

#include "ferrymark/exchange/host_tasks.h"

namespace ferrymark::exchange {

// A host's task list kept in a file as one task string, a line end after it. Fails with a
// description when the file cannot be read or does not hold whole tasks.
std::vector<HostTask> ReadTaskFile(const std::filesystem::path& file);

// The list written to the file as ReadTaskFile reads it. The file is replaced as one step: the
// text goes to a temporary file in the same folder, which is synced and renamed over it, so a
// crash leaves the old list or the new one, never a part. A symbolic link is followed, so the
// file it names is replaced and the link stays; the file keeps its permissions (a new one is
// private to the user). On failure the file is untouched and the error says why.
void WriteTaskFile(const std::filesystem::path& file, const std::vector<HostTask>& tasks);

}  // namespace ferrymark::exchange
