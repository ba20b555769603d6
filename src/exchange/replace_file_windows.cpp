// Replacing a task file on Windows: a temporary file beside it, flushed, moved over it.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <string>

#include "replace_file.h"

namespace ferrymark::exchange {
namespace fs = std::filesystem;
namespace {

// FormatMessageA allocates the text itself, so it has to be released with LocalFree. When the
// system has no text for the code, the pointer stays null, which LocalFree accepts, and the result
// is the bare number: code 5 would give "error 5".
std::string SystemError(DWORD code) {
  char* text = nullptr;
  const DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string message = length > 0 ? std::string(text, length) : "error " + std::to_string(code);
  LocalFree(text);
  // System messages end in a full stop and a line break. They are cut off because the callers
  // continue the sentence after this text.
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                              message.back() == ' ' || message.back() == '.')) {
    message.pop_back();
  }
  return message;
}

// Closes the handle and deletes the temporary file unless it was moved into place.
class TemporaryFile {
 public:
  // A name no other writer uses: this process's number and a count.
  explicit TemporaryFile(const fs::path& target) {
    // One counter serves the whole process, and being atomic it gives two threads different
    // numbers.
    static std::atomic<unsigned> count{0};
    const std::wstring stem = target.wstring() + L".tmp" + std::to_wstring(GetCurrentProcessId());
    // Only a name that is already taken leads to another try, up to 100 times. For "tasks.txt" in
    // process 1234 the names run "tasks.txt.tmp1234-0", "tasks.txt.tmp1234-1" and so on. Any other
    // error would meet the next name too, so the loop ends and Opened() reports the failure.
    for (int attempt = 0; attempt < 100 && handle_ == INVALID_HANDLE_VALUE; ++attempt) {
      path_ = stem + L"-" + std::to_wstring(count++);
      // CREATE_NEW fails on an existing file instead of emptying it, and share mode 0 keeps others
      // from opening the file while it is written.
      handle_ = CreateFileW(path_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
      if (handle_ == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) break;
    }
  }
  // The handle goes first: it shares nothing, so the file could not be deleted while it is open.
  // This also runs when FailWritingTaskFile throws.
  ~TemporaryFile() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    if (!moved_) DeleteFileW(path_.c_str());
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  bool Opened() const { return handle_ != INVALID_HANDLE_VALUE; }
  const std::wstring& Path() const { return path_; }

  // WriteFile takes a 32-bit length, so the text goes out in pieces of at most 1 GiB: 2.5 GiB
  // takes pieces of 1, 1 and 0.5. The text advances by what was really written, so a short write
  // is continued.
  bool WriteAllAndFlush(std::string_view text) {
    while (!text.empty()) {
      DWORD written = 0;
      const auto chunk = static_cast<DWORD>(std::min<std::size_t>(text.size(), 1u << 30));
      if (!WriteFile(handle_, text.data(), chunk, &written, nullptr)) return false;
      text.remove_prefix(written);
    }
    return FlushFileBuffers(handle_) != 0;
  }
  bool Close() {
    const HANDLE handle = handle_;
    // Cleared before closing, so that the destructor does not close the same handle again, even if
    // CloseHandle fails.
    handle_ = INVALID_HANDLE_VALUE;
    return CloseHandle(handle) != 0;
  }
  void Moved() { moved_ = true; }

 private:
  std::wstring path_;
  HANDLE handle_ = INVALID_HANDLE_VALUE;
  bool moved_ = false;
};

}  // namespace

// Tries the first step of ReplaceFileContent without touching the target: the empty temporary file
// is deleted again on return.
void ProbeReplaceFile(const fs::path& file, const fs::path& target) {
  const DWORD attributes = GetFileAttributesW(target.c_str());
  // INVALID_FILE_ATTRIBUTES has every bit set, so without the first test a missing target would
  // look read-only.
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    FailWritingTaskFile(file, "it is read-only; make it writable if it is meant to be synced");
  }
  const TemporaryFile temporary(target);
  if (!temporary.Opened()) {
    FailWritingTaskFile(file, "no temporary file beside it: " + SystemError(GetLastError()));
  }
}

void ReplaceFileContent(const fs::path& file, const fs::path& target, std::string_view text) {
  TemporaryFile temporary(target);
  if (!temporary.Opened()) {
    FailWritingTaskFile(file, "no temporary file beside it: " + SystemError(GetLastError()));
  }
  if (!temporary.WriteAllAndFlush(text) || !temporary.Close()) {
    FailWritingTaskFile(file, SystemError(GetLastError()) + " (check the free space)");
  }
  // The target changes at this step and not before, so a failure further up leaves its old
  // content. The temporary file must be closed by now, because its handle would block the move.
  if (!MoveFileExW(temporary.Path().c_str(), target.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    FailWritingTaskFile(file, SystemError(GetLastError()));
  }
  temporary.Moved();
}

}  // namespace ferrymark::exchange
