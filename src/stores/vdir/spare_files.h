#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "stores/vdir/held_folder.h"

namespace ferrymark::stores::vdir {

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

}  // namespace ferrymark::stores::vdir
