#pragma once

#include <filesystem>
#include <string>

// The lock that keeps a store to one pass at a time on a machine: an flock on a file, held
// until released or destroyed.
namespace ferrymark::stores::resource {

class FileLock {
 public:
  enum class Mode { Exclusive, Shared };

  FileLock() = default;
  ~FileLock();
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;

  // Takes the lock without waiting; false when another holder keeps it from us. An exclusive
  // lock creates the file (0600); a shared one has nothing to share when the file is missing.
  bool Take(const std::filesystem::path& file, Mode mode);
  // The same for the file `name` inside the open folder `folder`, which failures name as
  // `shownFolder`.
  bool TakeIn(int folder, const std::filesystem::path& shownFolder, const std::string& name,
              Mode mode);
  void Release();
  bool Held() const { return fd_ >= 0; }

 private:
  bool TakeAt(int folder, const std::filesystem::path& file, const std::filesystem::path& shownFile,
              Mode mode);

  int fd_ = -1;
};

}  // namespace ferrymark::stores::resource
