#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

// The system calls the store's file layer shares, with the failures they throw: each names the
// file and the reason, as ferrymark::Error.
namespace ferrymark::stores::vdir {

[[noreturn]] void Fail(const std::string& what, const std::filesystem::path& path, int error);

// A file named in what a failure says: its name, in its folder unless that is empty (then the
// name is a path itself). Made only for a failure: a path costs more than the check.
std::filesystem::path Shown(const std::filesystem::path& folder, const char* name);

// Fail for the file Shown names, with errno as the failed call left it.
[[noreturn]] void FailOn(const std::string& what, const std::filesystem::path& folder,
                         const char* name);

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor();
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int Get() const { return fd_; }
  // Closes now, so that a failing close is seen.
  int Close();

 private:
  int fd_;
};

void WriteAll(int fd, std::string_view contents, const std::filesystem::path& path);

// Moves what the folder `from` names `name` to the name `to` in the folder `into` (descriptors,
// or AT_FDCWD for paths), which must not exist yet: false, with nothing moved, when something
// already has the name. `shownFolder` names `into` in what a failure says (see Shown).
bool MoveIfAbsent(int from, const char* name, int into, const char* to,
                  const std::filesystem::path& shownFolder);

}  // namespace ferrymark::stores::vdir
