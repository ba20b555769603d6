#include "stores/caldav/cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>

#include "ferrymark/platform/error.h"
#include "stores/caldav/http.h"
#include "stores/caldav/url.h"

namespace ferrymark::stores::caldav {
namespace {

namespace fs = std::filesystem;

constexpr const char* kStateHeader = "ferrymark caldav collection 1";
constexpr const char* kItemHeader = "ferrymark caldav item 1";
constexpr const char* kCollectionsHeader = "ferrymark caldav store 1";
constexpr const char* kLockFile = "lock";
constexpr const char* kCollectionsFile = "collections";
constexpr const char* kStatusFile = "status";

std::string NameOf(std::string_view text) {
  std::uint64_t hash = 1469598103934665603ull;  // FNV-1a
  for (const char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string name(16, '0');
  for (int i = 15; i >= 0; --i, hash >>= 4) name[static_cast<std::size_t>(i)] = kHex[hash & 0xF];
  return name;
}

// The store's key as one line of the cache.
std::string EncodedKey(const std::string& key) {
  return PercentEncodePath(key);
}

// A line of the cache may hold neither line break nor tab.
bool Storable(std::string_view text) {
  return text.find_first_of("\t\r\n") == std::string_view::npos;
}

// The most a file of the cache may hold: an item's text is at most an answer's, and a file that
// claims more is no file this cache wrote.
constexpr off_t kMostCacheFileBytes = static_cast<off_t>(kMostAnswerBytes + (std::size_t{1} << 20));

// The file in the folder, when it is a regular file of a size the cache writes; a link is never
// followed.
std::optional<std::string> ReadWhole(int folder, const std::string& name) {
  const int fd = ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat status {};
  std::optional<std::string> text;
  if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
      status.st_size <= kMostCacheFileBytes) {
    text.emplace(static_cast<std::size_t>(status.st_size), '\0');
    std::size_t got = 0;
    while (got < text->size()) {
      const ssize_t n = ::read(fd, text->data() + got, text->size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    if (got != text->size()) text.reset();
  }
  ::close(fd);
  return text;
}

// A temporary file of the folder's own, made new: whatever another program put in the folder
// under some name is never opened for writing.
int NewTemporary(int folder, const std::string& name, std::string& temporary) {
  std::random_device random;
  for (int attempt = 0; attempt < 16; ++attempt) {
    temporary = name + "." + std::to_string(random()) + ".new";
    const int fd = ::openat(folder, temporary.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// Written whole or not at all; a failure leaves the cache as it was, which costs a fetch later.
// A durable write is on the disk, and in its folder, once it returns true; false leaves errno.
bool WriteWhole(int folder, const std::string& name, const std::string& text,
                bool durable = false) {
  std::string temporary;
  const int fd = NewTemporary(folder, name, temporary);
  if (fd < 0) return false;
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  const bool synced = !durable || ::fsync(fd) == 0;
  const bool complete = ::close(fd) == 0 && synced && written == text.size();
  if (!complete || ::renameat(folder, temporary.c_str(), folder, name.c_str()) != 0) {
    const int error = errno;
    ::unlinkat(folder, temporary.c_str(), 0);
    errno = error;
    return false;
  }
  return !durable || ::fsync(folder) == 0;
}

// The folder inside `parent`, made when asked, and opened only when it is a folder (no link) of
// this user's that no one else may enter: another user's folder in a shared place could hold
// links to the victim's files. -1 when it is none such.
int OpenPrivateFolder(int parent, const std::string& name, bool create) {
  if (create && ::mkdirat(parent, name.c_str(), 0700) != 0 && errno != EEXIST) return -1;
  const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat status {};
  if (::fstat(fd, &status) != 0 || status.st_uid != ::geteuid() || (status.st_mode & 077) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A folder of the cache ($XDG_CACHE_HOME/ferrymark/caldav/NAME), each of its last three steps
// opened as OpenPrivateFolder does. -1 when it is none to trust.
int OpenCacheFolder(const fs::path& folder, bool create) {
  const fs::path root = folder.parent_path().parent_path();
  std::error_code ignored;
  if (create && !fs::is_directory(root.parent_path(), ignored)) {
    fs::create_directories(root.parent_path(), ignored);
  }
  const int base = ::open(root.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (base < 0) return -1;
  int fd = base;
  for (const fs::path& name :
       {root.filename(), folder.parent_path().filename(), folder.filename()}) {
    const int next = OpenPrivateFolder(fd, name.string(), create);
    ::close(fd);
    fd = next;
    if (fd < 0) return -1;
  }
  return fd;
}

}  // namespace

std::optional<fs::path> DefaultCacheFolder() {
  const char* cache = std::getenv("XDG_CACHE_HOME");
  if (cache != nullptr && cache[0] == '/') return fs::path(cache) / "ferrymark";
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return fs::path(home) / ".cache" / "ferrymark";
  return std::nullopt;
}

CollectionCache::CollectionCache(std::optional<fs::path> cacheFolder, const std::string& url)
    : url_(EncodedUrl(url)) {
  if (cacheFolder) folder_ = *cacheFolder / "caldav" / NameOf(url_);
}

CollectionCache::~CollectionCache() {
  if (folderFd_ >= 0) ::close(folderFd_);
}

int CollectionCache::Folder(bool create) const {
  if (folderFd_ < 0 && folder_) folderFd_ = OpenCacheFolder(*folder_, create);
  return folderFd_;
}

CachedState CollectionCache::ReadState() const {
  const int folder = Folder(false);
  if (folder < 0) return {};
  const auto text = ReadWhole(folder, "state");
  if (!text) return {};
  std::istringstream in(*text);
  std::string header, url, sync, token;
  if (!std::getline(in, header) || header != kStateHeader || !std::getline(in, url) ||
      url != url_ || !std::getline(in, sync) || (sync != "sync" && sync != "no sync") ||
      !std::getline(in, token)) {
    return {};
  }
  CachedState state;
  state.syncOffered = sync == "sync";
  state.syncToken = token;
  std::string line;
  while (std::getline(in, line)) {
    const auto tab = line.find('\t');
    if (tab == std::string::npos) return {};
    state.etags[DecodedUrl(line.substr(tab + 1))] = line.substr(0, tab);
  }
  if (!in.eof()) return {};
  return state;
}

void CollectionCache::WriteState(const CachedState& state) {
  const int folder = Folder(true);
  if (folder < 0 || !Storable(state.syncToken)) return;
  std::string text = std::string(kStateHeader) + "\n" + url_ + "\n" +
                     (state.syncOffered ? "sync" : "no sync") + "\n" + state.syncToken + "\n";
  for (const auto& [href, etag] : state.etags) {
    // An entry that cannot be kept is left out: the next pass fetches that item again.
    if (Storable(etag)) text += etag + "\t" + EncodedUrl(href) + "\n";
  }
  WriteWhole(folder, "state", text);
}

std::string CollectionCache::ItemName(const std::string& href) const {
  return NameOf(EncodedUrl(href)) + ".item";
}

std::optional<std::string> CollectionCache::ReadItem(const std::string& href,
                                                     const std::string& etag) const {
  const int folder = Folder(false);
  if (folder < 0) return std::nullopt;
  const auto text = ReadWhole(folder, ItemName(href));
  if (!text) return std::nullopt;
  const std::string expected =
      std::string(kItemHeader) + "\n" + EncodedUrl(href) + "\n" + etag + "\n";
  if (text->compare(0, expected.size(), expected) != 0) return std::nullopt;
  // The item's text follows a line with its checksum: a spoilt file is never taken for it.
  const auto checksumEnd = text->find('\n', expected.size());
  if (checksumEnd == std::string::npos) return std::nullopt;
  std::string item = text->substr(checksumEnd + 1);
  if (text->compare(expected.size(), checksumEnd - expected.size(), NameOf(item)) != 0) {
    return std::nullopt;
  }
  return item;
}

void CollectionCache::WriteItem(const std::string& href, const std::string& etag,
                                const std::string& text) {
  if (etag.empty() || !Storable(etag)) return;
  const int folder = Folder(true);
  if (folder < 0) return;
  WriteWhole(folder, ItemName(href),
             std::string(kItemHeader) + "\n" + EncodedUrl(href) + "\n" + etag + "\n" +
                 NameOf(text) + "\n" + text);
}

void CollectionCache::ForgetItem(const std::string& href) {
  const int folder = Folder(false);
  if (folder >= 0) ::unlinkat(folder, ItemName(href).c_str(), 0);
}

StoreCache::StoreCache(std::optional<fs::path> cacheFolder, const std::string& storeKey)
    : key_(storeKey) {
  // Named apart from the collections' folders, so that a store whose URL is a collection's
  // never shares one.
  if (cacheFolder) folder_ = *cacheFolder / "caldav" / ("store-" + NameOf(key_));
}

StoreCache::~StoreCache() {
  lock_.Release();
  if (folderFd_ >= 0) ::close(folderFd_);
}

int StoreCache::Folder(bool create) const {
  if (folderFd_ < 0 && folder_) folderFd_ = OpenCacheFolder(*folder_, create);
  return folderFd_;
}

bool StoreCache::Lock(resource::FileLock::Mode mode) {
  const bool exclusive = mode == resource::FileLock::Mode::Exclusive;
  const int folder = Folder(exclusive);
  if (folder < 0 && !exclusive) return true;  // no pass has written, or could
  if (folder < 0) {
    throw Error(
        folder_ ? "Cannot keep the store's lock in " + folder_->string() +
                      ": it and the folders above it up to the cache folder must be this user's "
                      "own folders that no one else may enter (mode 0700). Fix their owner and "
                      "mode, or set XDG_CACHE_HOME to another folder, then try again."
                : std::string("Cannot keep the store's lock: there is no cache folder, since "
                              "neither XDG_CACHE_HOME nor HOME is set to an absolute path. Set "
                              "one of them, then try again."));
  }
  return lock_.TakeIn(folder, *folder_, kLockFile, mode);
}

RememberedCollections StoreCache::ReadCollections() const {
  const int folder = Folder(false);
  if (folder < 0) return {};
  const auto text = ReadWhole(folder, kCollectionsFile);
  if (!text) return {};
  std::istringstream in(*text);
  std::string header, key, tasks, calendar;
  if (!std::getline(in, header) || header != kCollectionsHeader || !std::getline(in, key) ||
      key != EncodedKey(key_) || !std::getline(in, tasks) || !std::getline(in, calendar)) {
    return {};
  }
  RememberedCollections collections;
  if (!tasks.empty()) collections.tasks = DecodedUrl(tasks);
  if (!calendar.empty()) collections.calendar = DecodedUrl(calendar);
  // The names that chose them follow, in files written since names were kept: a file without
  // them was written for a pass given no names.
  std::getline(in, collections.tasksNamed);
  std::getline(in, collections.calendarNamed);
  return collections;
}

void StoreCache::WriteCollections(const RememberedCollections& collections) {
  const int folder = Folder(true);
  if (folder < 0) return;
  const auto line = [](const std::string& url) {
    return url.empty() ? std::string() : EncodedUrl(url);
  };
  // A name that cannot stand on a line is kept as none: the next pass given it looks again.
  const auto name = [](const std::string& text) { return Storable(text) ? text : std::string(); };
  const std::string text = std::string(kCollectionsHeader) + "\n" + EncodedKey(key_) + "\n" +
                           line(collections.tasks) + "\n" + line(collections.calendar) + "\n" +
                           name(collections.tasksNamed) + "\n" +
                           name(collections.calendarNamed) + "\n";
  if (Storable(EncodedKey(key_)) && Storable(line(collections.tasks)) &&
      Storable(line(collections.calendar))) {
    WriteWhole(folder, kCollectionsFile, text);
  }
}

std::optional<std::string> StoreCache::ReadStatus() const {
  const int folder = Folder(false);
  if (folder < 0) return std::nullopt;
  return ReadWhole(folder, kStatusFile);
}

void StoreCache::WriteStatus(const std::string& text) {
  const int folder = Folder(true);
  if (folder >= 0 && WriteWhole(folder, kStatusFile, text, true)) return;
  const int error = errno;
  throw Error("cannot write " + (folder_ ? (*folder_ / kStatusFile).string() : "its status") +
              (folder < 0 ? ": the folder is not this user's private folder"
                          : std::string(": ") + std::strerror(error)));
}

}  // namespace ferrymark::stores::caldav
