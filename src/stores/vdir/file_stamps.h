#pragma once

#include <sys/types.h>

#include <cstddef>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>

#include "ferrymark/platform/date_time.h"
#include "stores/vdir/held_folder.h"
#include "stores/vdir/item_files.h"

namespace ferrymark::stores::vdir {

// What a file was when the store read or wrote it, so that a later write by another program is
// seen before the store replaces or removes the file. Programs sharing a folder of iCalendar
// files replace them by rename (a new inode) or write them in place (a new size or times).
struct FileStamp {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  timespec changed{};
  std::size_t textHash = 0;
  // Stamped so soon after its last change that a write in the same tick of the file system's
  // clock could leave the times as they are: then the text tells.
  bool racy = false;
};

bool SameStamp(const FileStamp& a, const FileStamp& b);

struct StampedText {
  std::string text;
  FileStamp stamp;
};

// The most an item file may hold: far more than any task or appointment, and a file that holds
// more is refused by its size before it is read.
inline constexpr std::size_t kMostItemFileBytes = std::size_t{64} << 20;

// Reads the file (through a symbolic link; anything but a regular file, or one larger than
// mostBytes, is refused) with the stamp of what was read. Throws ferrymark::Error with the
// reason, without the file's name.
StampedText ReadStamped(const std::filesystem::path& file,
                        std::size_t mostBytes = kMostItemFileBytes);
// The same for a file of a folder held open: by its name there, walking no path.
StampedText ReadStamped(const HeldFolder& folder, const std::string& name);
std::size_t TextHash(std::string_view text);
// The stamp of a file the store has just written, from the hash of the text written.
FileStamp StampWritten(const HeldFolder& folder, const std::string& name, std::size_t textHash);
// The modification time of the file as stamped, as local time.
DateTime FileTime(const FileStamp& stamp);
// Whether the file still holds what it held when stamped: false when another text replaced it or
// it was removed. A file found to hold the same text under a new identity, or past the time in
// which a write could hide, has its stamp renewed, so that the next check needs no reading.
bool StillAsStamped(const HeldFolder& folder, const std::string& name, FileStamp& stamp);
// StillAsStamped, from a status of the file taken just before.
bool StillAsStamped(const HeldFolder& folder, const std::string& name, const FileStatus& status,
                    FileStamp& stamp);

// A racy stamp, once the time in which a write could hide has passed, checked by reading the file
// and renewed, so that later checks need no reading: false when the file no longer holds the
// stamped text (the stamp is left as it was). A stamp still within that time is left racy.
bool SettleRacyStamp(const HeldFolder& folder, const std::string& name, FileStamp& stamp);

}  // namespace ferrymark::stores::vdir
