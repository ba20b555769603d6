#pragma once

#include <filesystem>
#include <string>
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
//
// The item files' steps are taken in the collection folder the session holds open, by names
// there, walking no path: whatever is put in the folder's place during a pass, a link to another
// folder too, receives nothing.

// Writes the contents to a new temporary file for the file of that name in the folder; returns
// the temporary file's name there.
std::string WriteTemporary(const HeldFolder& folder, const std::string& fileName,
                           std::string_view contents);
void SyncFileSystem(const HeldFolder& folder);
void PutInPlace(const HeldFolder& folder, const std::string& temporary,
                const std::string& fileName);
// The same for a file that must not exist yet: false, with nothing renamed, when something
// already has the name.
bool PutInPlaceIfAbsent(const HeldFolder& folder, const std::string& temporary,
                        const std::string& fileName);
// A temporary file whose write is no longer wanted.
void DiscardTemporary(const HeldFolder& folder, const std::string& temporary);
void SyncFolder(const HeldFolder& folder);

// The same first and last steps for a file of the store outside its collections, by its path;
// the file's folder is synced by whoever owns it.
std::filesystem::path WriteTemporary(const std::filesystem::path& file, std::string_view contents);
void PutInPlace(const std::filesystem::path& temporary, const std::filesystem::path& file);

// Temporary files that an interrupted write left in the folder; links are removed as names,
// never followed.
void RemoveTemporaries(const HeldFolder& folder);

}  // namespace ferrymark::stores::vdir
