#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// How a task file is replaced in one step; the way differs between POSIX systems and Windows.
namespace ferrymark::exchange {

// Throws ferrymark::Error saying why the task file could not be written and that it is untouched.
[[noreturn]] void FailWritingTaskFile(const std::filesystem::path& file, const std::string& why);

// Puts the text in place of target's content: a temporary file in the same folder, written and
// flushed to disk, then moved over target. A crash leaves the old content or the new one; target
// keeps its permissions. Failures name `file`, the path the user gave.
void ReplaceFileContent(const std::filesystem::path& file, const std::filesystem::path& target,
                        std::string_view text);

// Fails as FailWritingTaskFile does when target could not be replaced: it is read-only, or no
// temporary file can be made beside it. Leaves nothing behind.
void ProbeReplaceFile(const std::filesystem::path& file, const std::filesystem::path& target);

}  // namespace ferrymark::exchange
