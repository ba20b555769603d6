#include "stores/vdir/temporary_writes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "stores/vdir/file_calls.h"

namespace ferrymark::stores::vdir {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTemporaryMark = ".tmp-";

// ".<name>.ics.tmp-XXXXXX", as WriteTemporary names them; nothing else is taken for one.
bool IsTemporary(const std::string& name) {
  const std::string mark = ".ics" + std::string(kTemporaryMark);
  const auto at = name.rfind(mark);
  return name.starts_with('.') && at != std::string::npos && name.size() == at + mark.size() + 6;
}

// The template of a temporary file for the item file, as IsTemporary knows them. Another
// program's file name may take up the whole limit on a name, so the item's part is cut short
// (before a UTF-8 character, not inside one) for the whole to fit.
std::string TemporaryName(const fs::path& file) {
  constexpr std::string_view kExtension = ".ics";
  constexpr std::string_view kUnique = "XXXXXX";
  std::string stem = file.filename().string();
  if (stem.ends_with(kExtension)) stem.resize(stem.size() - kExtension.size());
  constexpr std::size_t kRoom =
      NAME_MAX - (1 + kExtension.size() + kTemporaryMark.size() + kUnique.size());
  if (stem.size() > kRoom) {
    std::size_t cut = kRoom;
    while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80) --cut;
    stem.resize(cut);
  }
  return "." + stem + std::string(kExtension) + std::string(kTemporaryMark) + std::string(kUnique);
}

}  // namespace

fs::path WriteTemporary(const fs::path& file, std::string_view contents) {
  std::string temporary = (file.parent_path() / TemporaryName(file)).string();
  Descriptor fd(::mkostemp(temporary.data(), O_CLOEXEC));
  if (fd.Get() < 0) Fail("create a temporary file to replace", file, errno);
  try {
    if (::fchmod(fd.Get(), 0600) != 0) Fail("set the permissions of", temporary, errno);
    WriteAll(fd.Get(), contents, temporary);
    if (fd.Close() != 0) Fail("close", temporary, errno);
  } catch (...) {
    ::unlink(temporary.c_str());
    throw;
  }
  return temporary;
}

void SyncFileSystem(const fs::path& folder) {
  const Descriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.Get() < 0 || ::syncfs(fd.Get()) != 0)
    Fail("make durable what was written in", folder, errno);
}

void PutInPlace(const fs::path& temporary, const fs::path& file) {
  if (::rename(temporary.c_str(), file.c_str()) != 0) Fail("replace", file, errno);
}

bool PutInPlaceIfAbsent(const fs::path& temporary, const fs::path& file) {
  return MoveIfAbsent(AT_FDCWD, temporary.c_str(), AT_FDCWD, file.c_str(), fs::path());
}

void SyncFolder(const fs::path& folder) {
  const Descriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.Get() < 0 || ::fsync(fd.Get()) != 0) Fail("sync the folder", folder, errno);
}

void RemoveTemporaries(const HeldFolder& folder) {
  ListFolder(folder, [&folder](const dirent& entry) {
    if (IsTemporary(entry.d_name)) ::unlinkat(folder.Fd(), entry.d_name, 0);
  });
}

}  // namespace ferrymark::stores::vdir
