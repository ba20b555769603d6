#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// HTTP for the CalDAV store: connections to the server kept and reused from request to request,
// and several requests in flight at once where a pass has many to send.
namespace ferrymark::stores::caldav {

using HeaderFields = std::vector<std::pair<std::string, std::string>>;

// Header fields of an answer, looked up by name in any case.
class ResponseHeaders {
 public:
  void Add(std::string name, std::string value);
  // The first field of that name; nullopt when the answer has none.
  std::optional<std::string> Find(std::string_view name) const;
  const HeaderFields& All() const { return fields_; }

 private:
  HeaderFields fields_;
};

struct Response {
  long status = 0;
  ResponseHeaders headers;
  std::string body;
  bool credentialsSent = false;  // a user name or a token went with the request
};

// Where the secrets come from. The front end fills it from its options; nothing here is ever
// printed, logged or cached.
struct CredentialSources {
  std::string user;             // the option's user name; the URL's when empty
  std::string passwordCommand;  // a shell command whose first output line is the password
  // The environment, asked for FERRYMARK_PASSWORD and FERRYMARK_TOKEN; tests replace it.
  std::function<std::optional<std::string>(const char* name)> environment;
  bool useNetrc = true;                            // a netrc file, when no other password is given
  std::optional<std::filesystem::path> netrcFile;  // DefaultNetrcFile() when none is given
};

struct Credentials {
  std::string user;
  std::string password;  // empty: none given (libcurl may still find one in ~/.netrc)
  std::string token;     // a bearer token; when given, it is sent in place of the password
  bool useNetrc = true;
};

// The user from the sources or the URL; the password from the password command, else
// FERRYMARK_PASSWORD when set and not empty, else the netrc entry for the URL's host and that
// user (its first for the host, and its login, when no user is given); the token from
// FERRYMARK_TOKEN. A URL holding a password is refused: a password on a
// command line is visible to every user of the machine.
Credentials GatherCredentials(const CredentialSources& sources, std::string_view url);

// The most an answer's body may hold: a calendar-multiget of a hundred large items fits many
// times over, and a server that sends without end is stopped while it streams.
inline constexpr std::size_t kMostAnswerBytes = std::size_t{128} << 20;
// The most answers one request may take, authentication rounds and interim answers included: a
// server that asks for its credentials again and again is not answered for ever.
inline constexpr int kMostAnswersPerRequest = 4;

struct HttpOptions {
  Credentials credentials;
  std::string caFile;  // a private certificate authority's certificates; the system's when empty
  std::chrono::milliseconds connectTimeout{std::chrono::seconds(10)};
  std::chrono::milliseconds timeout{std::chrono::seconds(120)};  // a whole request, answer read
  // The time one pass may take with the server, from StartPass(): a server that answers each
  // request just in time cannot hold a pass for ever.
  std::chrono::milliseconds passTime{std::chrono::hours(1)};
  std::size_t mostAnswerBytes = kMostAnswerBytes;
  // The most requests RequestAll keeps in flight, and so the most connections open at once: a
  // server 100 ms away that takes 5 ms a write needs some twenty to be kept busy.
  std::size_t mostInFlight = 32;
};

// How many requests RequestAll starts with in flight; it takes more while the server has room for
// them (InFlightLimit).
inline constexpr std::size_t kFirstInFlight = 4;

// One request of several sent together.
struct Outgoing {
  std::string method;
  std::string url;
  HeaderFields headers;
  std::string body;
};

// The longest a server that answered 429 or 503 may ask RequestAll to wait before it asks again;
// one that asks longer gets its answer taken as it is.
inline constexpr std::chrono::seconds kLongestRetryWait{30};
// How many times RequestAll asks again for one request the server answered 429 or 503.
inline constexpr int kMostRetries = 3;

// The owner of the libcurl handles of one store. Credentials go only to the origin of the URL it
// was made for, Basic sent with the first request, Digest when the server asks for it instead.
class HttpClient {
 public:
  HttpClient(std::string_view url, HttpOptions options);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Sends one request and reads the whole answer, whatever its status. An unreachable server,
  // a timeout, a refused certificate, a broken connection, an answer past mostAnswerBytes or
  // kMostAnswersPerRequest, or a pass past its time throws ferrymark::Error naming the URL and
  // what to do. After a timeout nothing more is sent in the pass: a server that swallows requests
  // costs one timeout, not one a request. A URL or header value holding a control character is
  // never sent.
  Response Request(std::string_view method, const std::string& url, const HeaderFields& headers,
                   std::string_view body = {});
  // Sends the requests in their order with up to mostInFlight of them in flight (from
  // kFirstInFlight, more while the server has room for them), and tells each
  // one's answer, whatever its status, to `answered`, or what left it without one (as Request
  // throws it) to `failed`, as each comes. A request the server answers 429 or 503 is asked
  // again after the server's Retry-After (a second when it gives none), with half as many in
  // flight from then on, up to kMostRetries times. Returns once every request is answered or
  // failed.
  void RequestAll(const std::vector<Outgoing>& requests,
                  const std::function<void(std::size_t index, Response answer)>& answered,
                  const std::function<void(std::size_t index, const std::string& failure)>& failed);
  // Requests sent so far, authentication rounds aside: what a pass cost.
  std::size_t RequestsSent() const;
  // A pass begins: its time starts now, and a server that stopped answering in an earlier pass
  // is asked again.
  void StartPass();

 private:
  struct Handle;
  struct Transfer;
  std::unique_ptr<Handle> handle_;
};

// Whether the text is an entity tag as HTTP writes one: an optional "W/", then a quoted string
// of visible characters (RFC 9110, 8.8.3). Only such a tag can be sent back in an If-Match.
bool IsEntityTag(std::string_view text);

// What a person needs to know of an answer the request did not expect: the method, the URL, the
// status and what to check ("the server refused the user name or password (401)" ...).
std::string DescribeStatus(std::string_view method, const std::string& url,
                           const Response& response);

}  // namespace ferrymark::stores::caldav
