#include "stores/caldav/url.h"

#include <algorithm>
#include <vector>

namespace ferrymark::stores::caldav {
namespace {

struct Parts {
  std::string_view scheme;    // "http"
  std::string_view userInfo;  // "alice:secret", empty when none
  std::string_view hostPort;  // "host:8080"
  std::string_view path;      // "/a/b", empty when none
};

// The length of the URL's scheme before "://"; 0 when it starts with none ("/a://b" has none).
std::size_t SchemeLength(std::string_view url) {
  const auto end = url.find("://");
  if (end == std::string_view::npos || end == 0) return 0;
  const auto isLetter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!isLetter(url[0])) return 0;
  for (std::size_t i = 1; i < end; ++i) {
    const char c = url[i];
    if (!isLetter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return 0;
  }
  return end;
}

Parts Split(std::string_view url) {
  Parts parts;
  const std::size_t schemeEnd = SchemeLength(url);
  if (schemeEnd == 0) {
    parts.path = url.substr(0, url.find_first_of("?#"));
    return parts;
  }
  parts.scheme = url.substr(0, schemeEnd);
  std::string_view rest = url.substr(schemeEnd + 3);
  const auto authorityEnd = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authorityEnd);
  rest = authorityEnd == std::string_view::npos ? std::string_view() : rest.substr(authorityEnd);
  const auto at = authority.rfind('@');
  if (at != std::string_view::npos) {
    parts.userInfo = authority.substr(0, at);
    authority = authority.substr(at + 1);
  }
  parts.hostPort = authority;
  parts.path = rest.substr(0, rest.find_first_of("?#"));
  return parts;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool KeptLiterally(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '-':
    case '.':
    case '_':
    case '~':
    case '/':
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
    case '@':
      return true;
    default:
      return false;
  }
}

// "." and ".." segments removed, as a browser resolves them.
std::string WithoutDotSegments(std::string_view path) {
  std::vector<std::string_view> kept;
  std::size_t start = 1;
  while (start <= path.size()) {
    const auto end = std::min(path.find('/', start), path.size());
    const std::string_view segment = path.substr(start, end - start);
    const bool last = end == path.size();
    if (segment == "..") {
      if (!kept.empty()) kept.pop_back();
      if (last) kept.emplace_back();
    } else if (segment == ".") {
      if (last) kept.emplace_back();
    } else {
      kept.push_back(segment);
    }
    start = end + 1;
  }
  std::string out;
  for (const auto segment : kept) {
    out += '/';
    out += segment;
  }
  return out.empty() ? "/" : out;
}

}  // namespace

std::string OriginOf(std::string_view url) {
  const Parts parts = Split(url);
  if (parts.scheme.empty()) return {};
  return std::string(parts.scheme) + "://" + std::string(parts.hostPort);
}

std::string PathOf(std::string_view url) {
  const std::string_view path = Split(url).path;
  return path.empty() ? "/" : std::string(path);
}

std::string UserOf(std::string_view url) {
  const std::string_view userInfo = Split(url).userInfo;
  return PercentDecode(userInfo.substr(0, userInfo.find(':')));
}

bool HasPassword(std::string_view url) {
  return Split(url).userInfo.find(':') != std::string_view::npos;
}

std::string ShownUrl(std::string_view url) {
  const Parts parts = Split(url);
  if (parts.scheme.empty() || parts.userInfo.empty()) return ShownText(url);
  const auto authority = url.find(parts.hostPort, parts.scheme.size() + 3);
  return ShownText(std::string(parts.scheme) + "://" + std::string(url.substr(authority)));
}

std::string ShownText(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    } else {
      out += c;
    }
  }
  return out;
}

bool HasControlCharacter(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
  });
}

bool SameOrigin(std::string_view a, std::string_view b) {
  const auto lower = [](std::string text) {
    for (char& c : text) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
  };
  const std::string originA = lower(OriginOf(a));
  return !originA.empty() && originA == lower(OriginOf(b));
}

bool IsMemberOf(std::string_view decodedUrl, std::string_view collectionUrl) {
  if (!SameOrigin(decodedUrl, collectionUrl)) return false;
  const std::string path = DecodedPath(decodedUrl);
  const std::string collection = DecodedPath(collectionUrl);
  if (collection.empty() || collection.back() != '/' || path.size() <= collection.size() ||
      path.compare(0, collection.size(), collection) != 0) {
    return false;
  }
  const std::string_view name = std::string_view(path).substr(collection.size());
  return name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         !HasControlCharacter(name);
}

std::string PercentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = HexValue(text[i + 1]);
      const int low = HexValue(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

std::string PercentEncodePath(std::string_view decodedPath) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(decodedPath.size());
  for (const char c : decodedPath) {
    const auto byte = static_cast<unsigned char>(c);
    if (KeptLiterally(byte)) {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    }
  }
  return out;
}

std::string Resolve(std::string_view base, std::string_view reference) {
  if (SchemeLength(reference) != 0) return DecodedUrl(reference);
  const std::string origin = OriginOf(base);
  std::string_view path = reference.substr(0, reference.find_first_of("?#"));
  if (!path.empty() && path[0] == '/') {
    return origin + WithoutDotSegments(PercentDecode(path));
  }
  std::string basePath = PercentDecode(PathOf(base));
  basePath.erase(basePath.rfind('/') + 1);
  return origin + WithoutDotSegments(basePath + PercentDecode(path));
}

std::string DecodedUrl(std::string_view url) {
  return OriginOf(url) + WithoutDotSegments(PercentDecode(PathOf(url)));
}

std::string DecodedPath(std::string_view decodedUrl) {
  const std::size_t schemeEnd = SchemeLength(decodedUrl);
  if (schemeEnd == 0) return std::string(decodedUrl);
  const auto pathStart = decodedUrl.find('/', schemeEnd + 3);
  return pathStart == std::string_view::npos ? "/" : std::string(decodedUrl.substr(pathStart));
}

std::string EncodedUrl(std::string_view decodedUrl) {
  return OriginOf(decodedUrl) + PercentEncodePath(DecodedPath(decodedUrl));
}

std::string AsCollectionUrl(std::string_view url) {
  std::string out(url);
  if (out.empty() || out.back() != '/') out += '/';
  return out;
}

}  // namespace ferrymark::stores::caldav
