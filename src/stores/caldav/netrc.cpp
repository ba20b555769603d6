/*
 * Looks up a host's login and password in a netrc file, and takes the host out of a URL. The file
 * is read in two steps: Words flattens it to a list, so that line breaks lose their meaning, and
 * Entries walks that list and gives each machine or default its own entry. FindNetrcEntry then
 * searches the entries, whose host names are lower-cased as the wanted one is.
 */
#include "stores/caldav/netrc.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace ferrymark::stores::caldav {
namespace {

std::string Lower(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

// The file's words, blanks and line ends between them; a macro definition (`macdef NAME`, its
// lines up to the first empty one) left out.
std::vector<std::string> Words(std::istream& in) {
  std::vector<std::string> words;
  std::string line;
  bool inMacro = false;
  while (std::getline(in, line)) {
    // Without this a blank line of a CRLF file would hold a carriage return and not end a macro.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (inMacro) {
      inMacro = !line.empty();
      continue;
    }
    std::istringstream fields(line);
    for (std::string word; fields >> word;) {
      if (word == "macdef") {
        inMacro = true;
        break;
      }
      words.push_back(std::move(word));
    }
  }
  return words;
}

struct Entry {
  std::string machine;  // empty for `default`
  NetrcEntry credentials;
};

std::vector<Entry> Entries(std::istream& in) {
  const std::vector<std::string> words = Words(in);
  std::vector<Entry> entries;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    const bool hasValue = i + 1 < words.size();
    if (word == "machine" && hasValue) {
      entries.push_back({Lower(words[++i]), {}});
    } else if (word == "default") {
      entries.push_back({"", {}});
    } else if (entries.empty() || !hasValue) {
      continue;
    } else if (word == "login") {
      entries.back().credentials.login = words[++i];
    } else if (word == "password") {
      entries.back().credentials.password = words[++i];
    } else if (word == "account") {
      // The value is skipped, so that an account called "login" is not read as a keyword.
      ++i;
    }
  }
  return entries;
}

}  // namespace

std::optional<NetrcEntry> FindNetrcEntry(const std::filesystem::path& file, std::string_view host,
                                         std::string_view user) {
  std::ifstream in(file);
  if (!in) return std::nullopt;
  const std::string wanted = Lower(host);
  const auto fits = [&](const Entry& entry) {
    return !entry.credentials.password.empty() &&
           (user.empty() || entry.credentials.login == user);
  };
  const std::vector<Entry> entries = Entries(in);
  // Machine entries are searched to the end before any default, so a default placed first in the
  // file does not win.
  for (const Entry& entry : entries) {
    if (!entry.machine.empty() && entry.machine == wanted && fits(entry)) return entry.credentials;
  }
  for (const Entry& entry : entries) {
    if (entry.machine.empty() && fits(entry)) return entry.credentials;
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> DefaultNetrcFile() {
  const char* home = std::getenv("HOME");
  // An empty HOME is refused here too, its first character being the terminator.
  if (home == nullptr || home[0] != '/') return std::nullopt;
  return std::filesystem::path(home) / ".netrc";
}

std::string HostOf(std::string_view url) {
  std::string_view rest = url;
  if (const auto scheme = rest.find("://"); scheme != std::string_view::npos) {
    rest.remove_prefix(scheme + 3);
  }
  // The path goes first, so that an "@" or ":" in it is not taken for part of the host:
  // "ann@Host:8443/cal" becomes "ann@Host:8443", then "Host:8443", then "host".
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  // The colons of an IPv6 address would mislead the port cut below: "[::1]:8443" gives "::1".
  if (rest.starts_with('[')) return Lower(rest.substr(1, rest.find(']') - 1));
  return Lower(rest.substr(0, rest.find(':')));
}

}  // namespace ferrymark::stores::caldav
