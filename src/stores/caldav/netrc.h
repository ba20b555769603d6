#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// The user's ~/.netrc, read as ftp, curl and git read it: entries of `machine NAME`, `login` and
// `password` (and `default` for any machine), macro definitions skipped.
namespace ferrymark::stores::caldav {

struct NetrcEntry {
  std::string login;
  std::string password;
};

// The entry for the host: the one whose login is `user`, or the first for the host when `user`
// is empty; a `default` entry where no machine entry fits. nullopt when the file holds none or
// cannot be read.
std::optional<NetrcEntry> FindNetrcEntry(const std::filesystem::path& file, std::string_view host,
                                         std::string_view user);

// $HOME/.netrc; nullopt when HOME is unset or relative, as the XDG rules treat such a value.
std::optional<std::filesystem::path> DefaultNetrcFile();

// The host of an http:// or https:// URL, lower-cased, without brackets, user or port.
std::string HostOf(std::string_view url);

}  // namespace ferrymark::stores::caldav
