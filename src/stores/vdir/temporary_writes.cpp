#include "stores/vdir/temporary_writes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "stores/vdir/file_calls.h"

namespace ferrymark::stores::vdir {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTemporaryMark = ".tmp-";
constexpr std::size_t kUniqueLength = 6;

// ".<name>.ics.tmp-XXXXXX", as WriteTemporary names them; nothing else is taken for one.
bool IsTemporary(const std::string& name) {
  const std::string mark = ".ics" + std::string(kTemporaryMark);
  const auto at = name.rfind(mark);
  return name.starts_with('.') && at != std::string::npos &&
         name.size() == at + mark.size() + kUniqueLength;
}

// The template of a temporary file for the item file, as IsTemporary knows them. Another
// program's file name may take up the whole limit on a name, so the item's part is cut short
// (before a UTF-8 character, not inside one) for the whole to fit.
std::string TemporaryName(const fs::path& file) {
  constexpr std::string_view kExtension = ".ics";
  std::string stem = file.filename().string();
  if (stem.ends_with(kExtension)) stem.resize(stem.size() - kExtension.size());
  constexpr std::size_t kRoom =
      NAME_MAX - (1 + kExtension.size() + kTemporaryMark.size() + kUniqueLength);
  if (stem.size() > kRoom) {
    std::size_t cut = kRoom;
    while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80) --cut;
    stem.resize(cut);
  }
  return "." + stem + std::string(kExtension) + std::string(kTemporaryMark) +
         std::string(kUniqueLength, 'X');
}

}  // namespace

namespace {

// The template's Xs replaced by letters and digits drawn at random; O_EXCL settles the rest.
void FillUnique(std::string& name) {
  static constexpr std::string_view kLetters =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937_64 draw{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, kLetters.size() - 1);
  for (auto at = name.size() - kUniqueLength; at < name.size(); ++at)
    name[at] = kLetters[pick(draw)];
}

// A new temporary file for `file` in the folder (a descriptor, or AT_FDCWD with `file` a path)
// with the contents; returns its name there. `shownFolder` names the folder in what a failure
// says (see Shown).
std::string WriteTemporaryAt(int folder, const fs::path& shownFolder, const fs::path& file,
                             std::string_view contents) {
  const std::string pattern = (file.parent_path() / TemporaryName(file)).string();
  for (;;) {
    std::string name = pattern;
    FillUnique(name);
    Descriptor fd(
        ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.Get() < 0) {
      if (errno == EEXIST) continue;
      FailOn("create a temporary file to replace", shownFolder, file.c_str());
    }
    try {
      if (::fchmod(fd.Get(), 0600) != 0)
        FailOn("set the permissions of", shownFolder, name.c_str());
      WriteAll(fd.Get(), contents, Shown(shownFolder, name.c_str()));
      if (fd.Close() != 0) FailOn("close", shownFolder, name.c_str());
    } catch (...) {
      ::unlinkat(folder, name.c_str(), 0);
      throw;
    }
    return name;
  }
}

}  // namespace

std::string WriteTemporary(const HeldFolder& folder, const std::string& fileName,
                           std::string_view contents) {
  return WriteTemporaryAt(folder.Fd(), folder.Path(), fileName, contents);
}

void SyncFileSystem(const HeldFolder& folder) {
  if (::syncfs(folder.Fd()) != 0) Fail("make durable what was written in", folder.Path(), errno);
}

void PutInPlace(const HeldFolder& folder, const std::string& temporary,
                const std::string& fileName) {
  if (::renameat(folder.Fd(), temporary.c_str(), folder.Fd(), fileName.c_str()) != 0) {
    FailOn("replace", folder.Path(), fileName.c_str());
  }
}

bool PutInPlaceIfAbsent(const HeldFolder& folder, const std::string& temporary,
                        const std::string& fileName) {
  return MoveIfAbsent(folder.Fd(), temporary.c_str(), folder.Fd(), fileName.c_str(), folder.Path());
}

void DiscardTemporary(const HeldFolder& folder, const std::string& temporary) {
  ::unlinkat(folder.Fd(), temporary.c_str(), 0);
}

void SyncFolder(const HeldFolder& folder) {
  if (::fsync(folder.Fd()) != 0) Fail("sync the folder", folder.Path(), errno);
}

fs::path WriteTemporary(const fs::path& file, std::string_view contents) {
  return WriteTemporaryAt(AT_FDCWD, fs::path(), file, contents);
}

void PutInPlace(const fs::path& temporary, const fs::path& file) {
  if (::rename(temporary.c_str(), file.c_str()) != 0) Fail("replace", file, errno);
}

void RemoveTemporaries(const HeldFolder& folder) {
  ListFolder(folder, [&folder](const dirent& entry) {
    if (IsTemporary(entry.d_name)) ::unlinkat(folder.Fd(), entry.d_name, 0);
  });
}

}  // namespace ferrymark::stores::vdir
