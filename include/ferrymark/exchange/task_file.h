#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ferrymark/exchange/host_tasks.h"

namespace ferrymark::exchange {

// The most a task file may hold; a larger one is refused before it is read.
inline constexpr std::size_t kMostTaskFileBytes = std::size_t{256} << 20;
// Where the list goes when the task file changed while a pass ran: "tasks.txt.ferrymark-result".
inline constexpr const char* kChangedTaskFileSuffix = ".ferrymark-result";

// A host's task list kept in a file as one task string, a line end after it. Fails with a
// description when the file cannot be read, holds more than kMostTaskFileBytes or does not hold
// whole tasks.
std::vector<HostTask> ReadTaskFile(const std::filesystem::path& file);
// The file's bytes as they are, and the tasks of such bytes, as ReadTaskFile reads them.
std::string ReadTaskFileText(const std::filesystem::path& file);
std::vector<HostTask> TasksOfTaskFile(const std::filesystem::path& file, std::string text);

// Fails with a description, before anything else is changed, when the file could not be
// replaced later: it is read-only, or its folder takes no temporary file beside it.
void CheckTaskFileWritable(const std::filesystem::path& file);

// Writes the list back unless the file no longer holds `asRead` (another program changed it
// meanwhile): then the file is left as that program wrote it, the list goes to the file beside it
// named with kChangedTaskFileSuffix, and that file's path is returned.
std::optional<std::filesystem::path> WriteTaskFileUnlessChanged(const std::filesystem::path& file,
                                                                const std::vector<HostTask>& tasks,
                                                                const std::string& asRead);

// The list written to the file as ReadTaskFile reads it. The file is replaced as one step: the
// text goes to a temporary file in the same folder, which is synced and renamed over it, so a
// crash leaves the old list or the new one, never a part. A symbolic link is followed, so the
// file it names is replaced and the link stays; the file keeps its permissions (a new one is
// private to the user). On failure the file is untouched and the error says why.
void WriteTaskFile(const std::filesystem::path& file, const std::vector<HostTask>& tasks);

}  // namespace ferrymark::exchange
