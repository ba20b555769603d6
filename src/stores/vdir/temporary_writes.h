#pragma once

#include <filesystem>
#include <string_view>

#include "stores/vdir/held_folder.h"

// Writes that replace a file atomically, through a temporary file beside it.
namespace ferrymark::stores::vdir {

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

// Temporary files that an interrupted write left in the folder; links are removed as names,
// never followed.
void RemoveTemporaries(const HeldFolder& folder);

}  // namespace ferrymark::stores::vdir
