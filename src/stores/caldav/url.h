#pragma once

#include <string>
#include <string_view>

// URLs as the CalDAV layer keeps them: absolute, with the path percent-decoded, so that two
// spellings of one resource ("%40" and "@") compare equal. Requests encode them again.
namespace ferrymark::stores::caldav {

// "http://host:port" of an absolute URL, user information left out; empty when it has none.
std::string OriginOf(std::string_view url);
// The path of an absolute URL, "/" when it has none; query and fragment left out.
std::string PathOf(std::string_view url);
// The user name written in an absolute URL ("http://alice@host/"), decoded; empty when none.
std::string UserOf(std::string_view url);
// Whether an absolute URL carries a password ("http://alice:secret@host/").
bool HasPassword(std::string_view url);
// The URL without its user information: the form that messages may show. Control characters
// are shown as "%XX", so that a server's href can neither cut a message short nor start a line.
std::string ShownUrl(std::string_view url);
// A server's text as a message may quote it: control characters shown as "%XX".
std::string ShownText(std::string_view text);

// Whether the text holds a control character (below U+0020, or DEL): no header value, href or
// token a server sends may hold one.
bool HasControlCharacter(std::string_view text);
// Whether two absolute URLs have one scheme, host and port (letter case aside).
bool SameOrigin(std::string_view a, std::string_view b);
// Whether a decoded absolute URL names a member of the collection (a decoded URL ending in "/"):
// on its origin, directly inside its path, and neither the collection itself nor anything below
// a member.
bool IsMemberOf(std::string_view decodedUrl, std::string_view collectionUrl);

std::string PercentDecode(std::string_view text);
// Encodes every byte but the unreserved ones, "/" and the sub-delimiters that servers take
// literally; "%", "?", "#" and ":" are always encoded.
std::string PercentEncodePath(std::string_view decodedPath);

// The reference (an absolute URL, an absolute path or a relative path, as a server's href may
// be) resolved against an absolute base URL, in the decoded form.
std::string Resolve(std::string_view base, std::string_view reference);
// The path of a URL in the decoded form: all that follows its origin, "?" and "#" included.
std::string DecodedPath(std::string_view decodedUrl);
// The decoded form of an absolute URL, and back.
std::string DecodedUrl(std::string_view url);
std::string EncodedUrl(std::string_view decodedUrl);
// The URL with a "/" at the end of its path: a collection's.
std::string AsCollectionUrl(std::string_view url);

}  // namespace ferrymark::stores::caldav
