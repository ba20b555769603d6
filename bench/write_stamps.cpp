/*
 * Stamps files through lstat, so a symbolic link is stamped itself, not its target.
 */
#include "write_stamps.h"

#include <sys/stat.h>

namespace ferrymark::bench {

void NoteWriteStamp(WriteStamps& stamps, const std::filesystem::path& file) {
  struct stat status {};
  if (::lstat(file.c_str(), &status) != 0) return;
  // Seconds are widened before multiplying: 2 s and 5 ns become 2000000005.
  stamps[file] = {status.st_ino, static_cast<std::int64_t>(status.st_ctim.tv_sec) * 1000000000 +
                                     status.st_ctim.tv_nsec};
}

int FilesWritten(const WriteStamps& before, const WriteStamps& after) {
  int written = 0;
  // A file found only in `before`, deleted since, is not counted.
  for (const auto& [file, stamp] : after) {
    const auto was = before.find(file);
    if (was == before.end() || was->second != stamp) ++written;
  }
  return written;
}

}  // namespace ferrymark::bench
