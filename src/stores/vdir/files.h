#pragma once

#include <sys/types.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "ferrymark/platform/date_time.h"
#include "stores/ical/file_lock.h"

// The store's file operations: every write is atomic and private to the user.
namespace ferrymark::stores::vdir {

// Creates the folder and any missing parents as 0700, whatever the umask; an existing folder is
// left as it is.
void MakePrivateFolder(const std::filesystem::path& folder);
// Throws, as ferrymark::Error, the failure a pass would meet creating the folder or writing in
// it; for a dry run, which writes nothing yet must fail where a pass would.
void RequireWritableFolder(const std::filesystem::path& folder);

// An atomic replacement of a file's contents comes in steps, so that many files can share the
// costly ones: the contents go to a new temporary file (0600) beside the file; everything
// written on the file system is made durable at once; each temporary file is renamed over its
// file (a symbolic link in the file's place is replaced, never followed); and the folders are
// synced once. Until its rename a write shows nowhere, and a crash leaves only the temporary
// file, which RemoveTemporaries clears.
std::filesystem::path WriteTemporary(const std::filesystem::path& file, std::string_view contents);
void SyncFileSystem(const std::filesystem::path& folder);
void PutInPlace(const std::filesystem::path& temporary, const std::filesystem::path& file);
// The same for a file that must not exist yet: false, with nothing renamed, when something
// already has the name.
bool PutInPlaceIfAbsent(const std::filesystem::path& temporary, const std::filesystem::path& file);
void SyncFolder(const std::filesystem::path& folder);

// A folder of the store held open for a session. It is opened without following a symbolic link
// in its place: a link would take the store's reads, writes and clean-up to another folder,
// one that another program or another store may use.
class HeldFolder {
 public:
  HeldFolder() = default;
  ~HeldFolder();
  HeldFolder(HeldFolder&& other) noexcept;
  HeldFolder& operator=(HeldFolder&& other) noexcept;

  // Opens the folder; Held() is false when nothing is there. Throws ferrymark::Error when
  // something other than a folder (a symbolic link, a file) is in its place.
  static HeldFolder Open(const std::filesystem::path& folder);
  bool Held() const { return fd_ >= 0; }
  int Fd() const { return fd_; }
  const std::filesystem::path& Path() const { return path_; }
  // The device the folder is on; 0 when it is not held.
  dev_t Device() const { return device_; }
  // Whether the path still names the held folder itself, not a link or anything put in its place.
  bool IsAt(const std::filesystem::path& folder) const;
  // Whether anything, a symbolic link too, has the name in the folder.
  bool Has(const std::string& name) const;

 private:
  std::filesystem::path path_;
  int fd_ = -1;
  dev_t device_ = 0;
  ino_t inode_ = 0;
};

// Removes the file of a folder held open, if there, by its name there (a symbolic link as
// itself), and syncs the folder.
void RemoveFile(const HeldFolder& folder, const std::string& name);

// Spare files: files of the store's own, in a hidden folder of the store, that take the contents
// of writes until they are put in place, and then hold the files they replaced. Renaming a new
// file over an old one releases the old one's blocks, which a file system that discards freed
// blocks pays for with a disk request per file; exchanging the two (renameat2 RENAME_EXCHANGE)
// and writing the next contents over the old file's releases nothing. Only a spare that nothing
// else holds open (a write lease tells) and no other name links to is written over; any other
// is removed. A crash leaves spares, never a half-written item file.
class SpareFiles {
 public:
  // Opens the folder as a real folder, creating it (0700), and lists its spares. Without one
  // (a link or file in its place, or no room to create it) Usable() is false and the store
  // writes temporary files beside its files instead.
  static SpareFiles Open(const std::filesystem::path& folder);
  bool Usable() const { return folder_.Held(); }
  // Whether files on the device can be exchanged with a spare.
  bool Reaches(dev_t device) const { return Usable() && device == folder_.Device(); }

  // Writes the contents into a free spare, or a new one; returns its name.
  std::string Write(std::string_view contents);
  std::filesystem::path PathOf(const std::string& name) const { return folder_.Path() / name; }
  // Puts the spare's contents in the place of the file of that name in the folder; the spare
  // then holds the replaced file and is free again. A file system without the exchange gets a
  // rename. False, with nothing changed, when no file has the name any more.
  bool Replace(const std::string& name, const HeldFolder& folder, const std::string& fileName);
  // Moves the spare to a file of the folder that must not exist yet: false, with nothing moved,
  // when something already has the name.
  bool Create(const std::string& name, const HeldFolder& folder, const std::string& fileName);
  // A spare whose contents are no longer wanted.
  void Free(const std::string& name);
  // A spare that holds a write still to be put in place, from an earlier session: not free.
  void Hold(const std::string& name);
  // Removes free spares beyond the count: the store keeps no more of them than it has files.
  void TrimTo(std::size_t count);

 private:
  // The free spare opened for writing over, or -1 when it may not be (it is removed then).
  int OpenForReuse(const std::string& name);
  std::string NewName() const;

  HeldFolder folder_;
  std::vector<std::string> free_;
};

// Temporary files that an interrupted write left in the folder; links are removed as names,
// never followed.
void RemoveTemporaries(const HeldFolder& folder);
// A file as its folder lists it.
struct ListedFile {
  std::string name;
  ino_t inode = 0;  // as the listing gives it (a link's own)
};
// The .ics files of a collection folder held open, sorted by name; hidden files are passed over,
// and so is a link that leads to no file.
std::vector<ListedFile> ItemFiles(const HeldFolder& folder);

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

// A file's status as fstatat gave it (through a symbolic link), or the errno it failed with.
struct FileStatus {
  int error = 0;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  timespec changed{};
  mode_t mode = 0;
};
// The status of each listed file, in the list's order. They are taken in order of the listing's
// inode numbers, the order in which a file system keeps its inodes: a store's files are mostly
// written one after another, so that the kernel's caches and, after a restart, the disk are read
// in runs rather than at random.
std::vector<FileStatus> StatusesOf(const HeldFolder& folder, const std::vector<ListedFile>& files);
// StillAsStamped, from a status of the file taken just before.
bool StillAsStamped(const HeldFolder& folder, const std::string& name, const FileStatus& status,
                    FileStamp& stamp);

// A racy stamp, once the time in which a write could hide has passed, checked by reading the file
// and renewed, so that later checks need no reading: false when the file no longer holds the
// stamped text (the stamp is left as it was). A stamp still within that time is left racy.
bool SettleRacyStamp(const HeldFolder& folder, const std::string& name, FileStamp& stamp);

// The store's lock, shared with the server store.
using ical::FileLock;

}  // namespace ferrymark::stores::vdir
