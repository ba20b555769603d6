#include "stores/caldav/cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "stores/caldav/url.h"

namespace ferrymark::stores::caldav {
namespace {

namespace fs = std::filesystem;

constexpr const char* kStateHeader = "ferrymark caldav collection 1";
constexpr const char* kItemHeader = "ferrymark caldav item 1";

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

// A line of the cache may hold neither line break nor tab.
bool Storable(std::string_view text) {
  return text.find_first_of("\t\r\n") == std::string_view::npos;
}

std::optional<std::string> ReadWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Written whole or not at all; a failure leaves the cache as it was, which costs a fetch later.
void WriteWhole(const fs::path& path, const std::string& text) {
  const fs::path temporary = path.string() + ".new";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  const bool complete = ::close(fd) == 0 && written == text.size();
  if (!complete || ::rename(temporary.c_str(), path.c_str()) != 0) ::unlink(temporary.c_str());
}

bool MakePrivateFolder(const fs::path& folder) {
  if (::mkdir(folder.c_str(), 0700) == 0) return true;
  return errno == EEXIST && fs::is_directory(folder);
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

bool CollectionCache::PrepareFolder() {
  if (!folder_) return false;
  const fs::path caldav = folder_->parent_path();
  const fs::path root = caldav.parent_path();
  std::error_code ignored;
  if (!fs::is_directory(root.parent_path(), ignored))
    fs::create_directories(root.parent_path(), ignored);
  return MakePrivateFolder(root) && MakePrivateFolder(caldav) && MakePrivateFolder(*folder_);
}

CachedState CollectionCache::ReadState() const {
  if (!folder_) return {};
  const auto text = ReadWhole(*folder_ / "state");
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
  if (!PrepareFolder() || !Storable(state.syncToken)) return;
  std::string text = std::string(kStateHeader) + "\n" + url_ + "\n" +
                     (state.syncOffered ? "sync" : "no sync") + "\n" + state.syncToken + "\n";
  for (const auto& [href, etag] : state.etags) {
    // An entry that cannot be kept is left out: the next pass fetches that item again.
    if (Storable(etag)) text += etag + "\t" + EncodedUrl(href) + "\n";
  }
  WriteWhole(*folder_ / "state", text);
}

fs::path CollectionCache::ItemPath(const std::string& href) const {
  return *folder_ / (NameOf(EncodedUrl(href)) + ".item");
}

std::optional<std::string> CollectionCache::ReadItem(const std::string& href,
                                                     const std::string& etag) const {
  if (!folder_) return std::nullopt;
  const auto text = ReadWhole(ItemPath(href));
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
  if (etag.empty() || !Storable(etag) || !PrepareFolder()) return;
  WriteWhole(ItemPath(href), std::string(kItemHeader) + "\n" + EncodedUrl(href) + "\n" + etag +
                                 "\n" + NameOf(text) + "\n" + text);
}

void CollectionCache::ForgetItem(const std::string& href) {
  if (!folder_) return;
  std::error_code ignored;
  fs::remove(ItemPath(href), ignored);
}

}  // namespace ferrymark::stores::caldav
