#pragma once

#include <filesystem>

// The store's folders are the user's alone.
namespace ferrymark::stores::vdir {

// Creates the folder and any missing parents as 0700, whatever the umask; an existing folder is
// left as it is.
void MakePrivateFolder(const std::filesystem::path& folder);
// Throws, as ferrymark::Error, the failure a pass would meet creating the folder or writing in
// it; for a dry run, which writes nothing yet must fail where a pass would.
void RequireWritableFolder(const std::filesystem::path& folder);

}  // namespace ferrymark::stores::vdir
