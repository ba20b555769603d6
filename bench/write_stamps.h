#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <utility>

// What tells that a file was written between two readings: its inode (a file replaced by rename
// is a new one) and its change time.
namespace ferrymark::bench {

using WriteStamps = std::map<std::filesystem::path, std::pair<ino_t, std::int64_t>>;

// Adds the file's stamp; a file that is not there is left out.
void NoteWriteStamp(WriteStamps& stamps, const std::filesystem::path& file);

// The files of `after` that are new or stamped otherwise than in `before`.
int FilesWritten(const WriteStamps& before, const WriteStamps& after);

}  // namespace ferrymark::bench
