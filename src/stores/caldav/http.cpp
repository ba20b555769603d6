/*
 * Sends HTTP requests through libcurl, one alone or several at once on the calling thread, and
 * gathers the credentials for them. Request and RequestAll wrap their requests in Transfers and
 * pass them to Handle::Run, which sets each up with Begin, drives them through one multi handle,
 * and reads the outcome with End. Meanwhile CollectHeader and CollectBody fill the Response as
 * data arrives. The Handle keeps what requests share: idle easy handles, the switch to Digest, and
 * the time and timeouts of the current pass, which StartPass resets.
 */
#include "stores/caldav/http.h"

#include <curl/curl.h>
#include <strings.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

#include "ferrymark/platform/error.h"
#include "stores/caldav/in_flight_limit.h"
#include "stores/caldav/netrc.h"
#include "stores/caldav/url.h"

namespace ferrymark::stores::caldav {

// Fields are kept in the order they came, repeats included.
void ResponseHeaders::Add(std::string name, std::string value) {
  fields_.emplace_back(std::move(name), std::move(value));
}

// Gives the first field of that name. The sizes are compared first, both because strncasecmp would
// otherwise accept a longer field name that begins the same, and because a view need not end in a
// null byte.
std::optional<std::string> ResponseHeaders::Find(std::string_view name) const {
  for (const auto& [fieldName, value] : fields_) {
    if (fieldName.size() == name.size() &&
        ::strncasecmp(fieldName.data(), name.data(), name.size()) == 0) {
      return value;
    }
  }
  return std::nullopt;
}

namespace {

// A variable that is set but empty counts as not set.
std::optional<std::string> ProcessEnvironment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

// Runs the command through the shell and takes the first line of its output, so a tool that prints
// notes after the password still works.
std::string PasswordFromCommand(const std::string& command) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) {
    throw Error("The password command could not be started: check --password-command.");
  }
  std::string line;
  bool lineEnded = false;
  // `c` is an int so that EOF stays distinct from a byte of value 0xFF.
  for (int c = std::fgetc(pipe); c != EOF; c = std::fgetc(pipe)) {
    if (c == '\n') lineEnded = true;
    if (!lineEnded) line += static_cast<char>(c);  // the rest is read so the command can end
  }
  const int status = ::pclose(pipe);
  // For a command that ends its lines with "\r\n": the loop dropped just the newline.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  // pclose gives a wait status, not the exit code, hence the macros. This comes before the test
  // for an empty line, so a failed command is reported as failed, whether it printed something or
  // not.
  if (status != 0) {
    const std::string how = WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status))
                            : WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                                                  : "status " + std::to_string(status);
    throw Error("The password command failed (" + how +
                "): check --password-command; it must print the password on its first line.");
  }
  if (line.empty()) {
    throw Error(
        "The password command printed no password on its first line: check "
        "--password-command.");
  }
  return line;
}

// libcurl's global setup is to be done once in a process, however many clients are made and on
// whichever threads.
void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Cuts to tenths and shows them where there are any: 1500 ms gives "1.5", 30000 ms gives "30", and
// 1290 ms gives "1.2".
std::string Seconds(std::chrono::milliseconds duration) {
  const auto tenths = duration.count() / 100;
  return std::to_string(tenths / 10) + (tenths % 10 != 0 ? "." + std::to_string(tenths % 10) : "");
}

}  // namespace

// A password comes from the first source that has one: the command, the environment, then the
// netrc file. A token is gathered beside it, and Begin prefers the token when both are there.
Credentials GatherCredentials(const CredentialSources& sources, std::string_view url) {
  if (HasPassword(url)) {
    throw Error("The store URL " + ShownUrl(url) +
                " holds a password; a command line shows it to everyone on the machine. Put the "
                "password in ~/.netrc, the FERRYMARK_PASSWORD variable or a --password-command.");
  }
  // The lookup can be replaced through `sources`; the process environment is the default.
  const auto environment = sources.environment ? sources.environment : ProcessEnvironment;
  Credentials credentials;
  // A user named outright wins over the one in the URL.
  credentials.user = sources.user.empty() ? UserOf(url) : sources.user;
  credentials.useNetrc = sources.useNetrc;
  if (auto token = environment("FERRYMARK_TOKEN")) credentials.token = std::move(*token);
  // The command first: it is what the user named for this run. An empty variable names none.
  if (!sources.passwordCommand.empty()) {
    credentials.password = PasswordFromCommand(sources.passwordCommand);
    return credentials;
  }
  // The test for an empty value is made here as well, because a lookup given by the caller may
  // return one.
  if (auto password = environment("FERRYMARK_PASSWORD"); password && !password->empty()) {
    credentials.password = std::move(*password);
    return credentials;
  }
  // An empty path stands for no file, either because netrc is off or because there is no default
  // one.
  const auto netrc = sources.useNetrc ? sources.netrcFile.value_or(DefaultNetrcFile().value_or(""))
                                      : std::filesystem::path();
  if (!netrc.empty()) {
    // The entry is sought for the host and the user known so far. Its login is taken just where no
    // user was named, so the file cannot replace the user's choice.
    if (auto entry = FindNetrcEntry(netrc, HostOf(url), credentials.user)) {
      if (credentials.user.empty()) credentials.user = std::move(entry->login);
      credentials.password = std::move(entry->password);
    }
  }
  return credentials;
}

namespace {

// Where an answer goes while it streams, and what stopped it.
struct Reception {
  Response* response;
  std::size_t mostBodyBytes;
  // Counts status lines within one sending; Begin starts it again at 0.
  int answers = 0;
  bool tooLarge = false;
  bool tooManyAnswers = false;
};

// libcurl calls this for each piece of the body, and takes a return value other than the piece's
// size as an order to stop.
std::size_t CollectBody(char* data, std::size_t size, std::size_t count, void* target) {
  auto* reception = static_cast<Reception*>(target);
  std::string& body = reception->response->body;
  // Written as a subtraction so that nothing can overflow: the body never grows past the limit, so
  // the difference is not negative. With a limit of 100 and 90 bytes held, a piece of 20 is more
  // than the 10 left and stops the transfer.
  if (size * count > reception->mostBodyBytes - body.size()) {
    reception->tooLarge = true;
    return 0;  // libcurl stops the transfer
  }
  body.append(data, size * count);
  return size * count;
}

// libcurl calls this once for each complete header line, the status line and the closing blank
// line included.
std::size_t CollectHeader(char* data, std::size_t size, std::size_t count, void* target) {
  auto* reception = static_cast<Reception*>(target);
  ResponseHeaders* headers = &reception->response->headers;
  std::string_view line(data, size * count);
  // A new status line starts another answer (an authentication round, an interim 1xx).
  if (line.rfind("HTTP/", 0) == 0) {
    *headers = ResponseHeaders();
    // The body goes with the headers, so the text of a refused first round does not end up in
    // front of the real answer.
    reception->response->body.clear();
    // Without this bound a server could keep one request going with answer after answer.
    if (++reception->answers > kMostAnswersPerRequest) {
      reception->tooManyAnswers = true;
      return 0;
    }
  }
  // The blank line that ends the headers has no colon and is passed over.
  const auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
      value.remove_prefix(1);
    }
    // The line arrives with its line ending, which has to go before the value is compared or sent
    // back, as an ETag is.
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ' ||
                              value.back() == '\t')) {
      value.remove_suffix(1);
    }
    headers->Add(std::string(line.substr(0, colon)), std::string(value));
  }
  return size * count;
}

// `detail` is libcurl's own text for the failure, added in brackets. It may be empty, so it must
// at least point to a null byte, which Begin sees to.
std::string FailureText(CURLcode code, const std::string& method, const std::string& url,
                        const HttpOptions& options, const char* detail) {
  const std::string what = method + " " + ShownUrl(url) + ": ";
  const std::string why = *detail != '\0' ? std::string(" (") + detail + ")" : "";
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return what + "the server's name is not known; check the store URL" + why + ".";
    case CURLE_COULDNT_CONNECT:
      return what +
             "the server cannot be reached; check the store URL and that the server "
             "is running" +
             why + ".";
    case CURLE_OPERATION_TIMEDOUT:
      return what + "the server did not answer within " + Seconds(options.timeout) +
             " seconds (connection within " + Seconds(options.connectTimeout) +
             "); try again later or check the server" + why + ".";
    case CURLE_SSL_CONNECT_ERROR:
      return what +
             "the secure connection (TLS) to the server failed; check that the URL's scheme "
             "and port are the server's (https:// to a plain http server fails so)" +
             why + ".";
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
      return what +
             "the server's certificate could not be verified; for a server with a "
             "private certificate authority give its certificate with --ca-file" +
             why + ".";
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
      return what + "the connection broke before the server's answer was complete; try again" +
             why + ".";
    // An unsupported scheme ends here because TakeHandle allows http and https alone.
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
      return what + "this is not an http:// or https:// URL the store can use" + why + ".";
    default:
      return what + curl_easy_strerror(code) + why + ".";
  }
}

// Refuses what would let a server's text become part of the request's own lines.
void RequireClean(const std::string& method, const std::string& url, const HeaderFields& headers) {
  if (HasControlCharacter(url)) {
    throw Error(method + " " + ShownUrl(url) +
                ": the URL holds a control character; the request is not sent.");
  }
  // Begin joins each pair into one "name: value" line, so a line break in either part would start
  // a header of its own. Values such as an If-Match ETag come from the server.
  for (const auto& [name, value] : headers) {
    if (HasControlCharacter(name) || HasControlCharacter(value)) {
      throw Error(method + " " + ShownUrl(url) + ": the value of its " + ShownText(name) +
                  " header, " + ShownText(value) +
                  ", holds a control character; the request is not sent.");
    }
  }
}

// Statuses by which a server says to come back later, as opposed to refusing the request; Run
// sends such a request again when asked to.
bool IsBusy(long status) {
  return status == 429 || status == 503;
}

// How long the server asks to be left alone: its Retry-After, in seconds or as an HTTP date, else
// a second.
std::chrono::milliseconds RetryWait(const Response& answer) {
  using std::chrono::milliseconds;
  const auto retryAfter = answer.headers.Find("Retry-After");
  // A header that is there but empty gets the default, since all_of below is true for an empty
  // text and stol would then throw.
  if (!retryAfter || retryAfter->empty()) return std::chrono::seconds(1);
  if (std::all_of(retryAfter->begin(), retryAfter->end(),
                  [](char c) { return c >= '0' && c <= '9'; })) {
    // Seven digits or more are over eleven days. The largest duration stands for them, which also
    // keeps a long row of digits away from stol.
    if (retryAfter->size() > 6) return milliseconds::max();
    return std::chrono::seconds(std::stol(*retryAfter));
  }
  // Not a number, so it is tried as a date; curl_getdate gives -1 for what it cannot read.
  const time_t at = curl_getdate(retryAfter->c_str(), nullptr);
  if (at == -1) return std::chrono::seconds(1);
  const auto wait = std::chrono::system_clock::from_time_t(at) - std::chrono::system_clock::now();
  // A date already past gives a negative difference, which becomes no wait at all.
  return std::max(milliseconds(0), std::chrono::duration_cast<milliseconds>(wait));
}

}  // namespace

// One request on one of the client's handles, from its start to its answer.
struct HttpClient::Transfer {
  // The request's position in the caller's list, passed back with its answer or failure.
  std::size_t index = 0;
  // Counts the repeats after a busy answer; the repeat for Digest is not among them.
  int retries = 0;
  std::string method;
  // The URL, headers and body belong to the caller and must outlive the Run that sends them.
  const std::string* url = nullptr;
  const HeaderFields* headers = nullptr;
  std::string_view body;
  // Null while the transfer holds no handle: before its first Begin and after a release.
  CURL* curl = nullptr;
  Response response;
  // Points at the `response` beside it, as libcurl in turn points at this, so a Transfer must not
  // move in memory. It is therefore passed about by unique_ptr.
  Reception reception{&response, 0};
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headerList{nullptr,
                                                                         curl_slist_free_all};
  std::chrono::milliseconds timeout{};
  std::chrono::steady_clock::time_point sentAt{};
  bool ownServer = false;
  // libcurl writes here during the transfer, so it lives with the transfer rather than on the
  // stack of Begin.
  char errorText[CURL_ERROR_SIZE] = {};
};

struct HttpClient::Handle {
  // The handles of one store share the multi handle's connections: a request goes out on a
  // connection an earlier one left open, whichever handle sent that.
  CURLM* multi = nullptr;
  // Their TLS sessions and name lookups too: a new connection over https resumes the session of
  // an earlier one rather than making a new one.
  CURLSH* share = nullptr;
  // They keep their settings between uses, so Begin must set or clear whatever differs from
  // request to request.
  std::vector<CURL*> idle;  // made and not in a transfer
  std::string origin;
  HttpOptions options;
  // Once set it stays for the client's life, so later requests do not begin with a refused round.
  bool digest = false;  // the server asked for Digest: Basic is no longer sent
  std::size_t requestsSent = 0;
  std::chrono::steady_clock::time_point passStart = std::chrono::steady_clock::now();
  std::string stalled;  // what timed out in this pass; empty while the server answers

  // The easy handles go first: they refer to the share, and libcurl does not free a share that is
  // still in use.
  ~Handle() {
    for (CURL* curl : idle) curl_easy_cleanup(curl);
    if (multi != nullptr) curl_multi_cleanup(multi);
    if (share != nullptr) curl_share_cleanup(share);
  }

  CURL* TakeHandle();
  void GiveBack(CURL* curl) { idle.push_back(curl); }
  // Checks the request and sets it up on its handle; throws ferrymark::Error when it is not sent.
  void Begin(Transfer& transfer);
  // The answer of a finished transfer; nullopt when it is to be sent again, the server's way
  // (Digest). Throws ferrymark::Error when the transfer failed.
  std::optional<Response> End(Transfer& transfer, CURLcode code);
  // Works through the transfers until each has ended in one call of `answered` or `failed`, with
  // its index. An exception out of a callback ends the run early and reaches the caller.
  void Run(std::vector<std::unique_ptr<Transfer>> transfers, std::size_t mostAtOnce, bool retryBusy,
           const std::function<void(std::size_t, Response)>& answered,
           const std::function<void(std::size_t, const std::string&)>& failed);
};

// Sets once what holds for every request of this client; what belongs to a single request is set
// in Begin.
CURL* HttpClient::Handle::TakeHandle() {
  if (!idle.empty()) {
    CURL* curl = idle.back();
    idle.pop_back();
    return curl;
  }
  CURL* curl = curl_easy_init();
  if (curl == nullptr) throw Error("The HTTP library could not start.");
  // Keeps libcurl from using signals for its timeouts, which would affect the whole process.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_SHARE, share);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  // A redirect comes back as an ordinary answer, so that the caller can check where it leads
  // before anything is sent there.
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  // The value 2 makes libcurl demand that the certificate names the host, not merely that it is
  // valid.
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!options.caFile.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, options.caFile.c_str());
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(options.connectTimeout.count()));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, CollectBody);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, CollectHeader);
  // Stops an answer whose announced length is too large before its body is read; CollectBody
  // covers one that announces none.
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE,
                   static_cast<curl_off_t>(options.mostAnswerBytes));
  return curl;
}

// Runs for each sending, so also for a repeat, and therefore puts everything from an earlier round
// back to its start. The checks stand first, before a handle is taken.
void HttpClient::Handle::Begin(Transfer& transfer) {
  const std::string& method = transfer.method;
  const std::string& url = *transfer.url;
  RequireClean(method, url, *transfer.headers);
  // After one timeout the rest of the pass fails at once, rather than each request waiting out the
  // timeout in turn. StartPass lifts this.
  if (!stalled.empty()) {
    throw Error(method + " " + ShownUrl(url) +
                ": not sent, since the server stopped answering "
                "earlier in this pass (" +
                stalled + "); try again later or check the server.");
  }
  const auto passTime = options.passTime;
  const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - passStart);
  if (spent >= passTime) {
    throw Error(method + " " + ShownUrl(url) + ": not sent, since the pass has spent the " +
                Seconds(passTime) + " seconds one pass may take with the server; try again later.");
  }
  // With a timeout of 30 seconds and 10 left in the pass, the request gets 10. The check above
  // leaves at least a millisecond, which matters because libcurl reads 0 as no timeout.
  transfer.timeout = std::min(options.timeout, passTime - spent);
  transfer.response = Response();
  transfer.reception = Reception{&transfer.response, options.mostAnswerBytes};
  transfer.errorText[0] = '\0';
  // A repeat for Digest still has its handle; a repeat after a busy answer gave it back and takes
  // one here.
  if (transfer.curl == nullptr) transfer.curl = TakeHandle();
  CURL* curl = transfer.curl;
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, transfer.errorText);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(transfer.timeout.count()));

  curl_slist* list = nullptr;
  // An empty Expect: servers that speak HTTP/1.0 never answer 100-continue.
  list = curl_slist_append(list, "Expect:");
  // For a request set up through POSTFIELDS libcurl adds a form Content-Type by itself. A header
  // name with nothing after the colon takes it out again.
  bool hasContentType = false;
  for (const auto& [name, value] : *transfer.headers) {
    list = curl_slist_append(list, (name + ": " + value).c_str());
    if (::strcasecmp(name.c_str(), "Content-Type") == 0) hasContentType = true;
  }
  if (!hasContentType) list = curl_slist_append(list, "Content-Type:");
  // libcurl keeps just a pointer to the list, so the transfer owns it until End has unhooked it.
  transfer.headerList.reset(list);

  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  // A reused handle remembers its last kind of request, so one of the two branches has to set it
  // anew each time.
  if (transfer.body.empty() && (method == "GET" || method == "DELETE")) {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  } else {
    // The body is a view without a closing null byte and may be empty, so its size is given
    // outright. libcurl does not copy the data.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(transfer.body.size()));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, transfer.body.data());
  }
  // Replaces just the method word: a PUT or PROPFIND is set up as a POST underneath and goes out
  // under its own name.
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());

  // Secrets go to the server the store names and nowhere else.
  const Credentials& credentials = options.credentials;
  transfer.ownServer = OriginOf(url) == origin;
  // The handle may have served another request, so every trace of its credentials is cleared
  // before the branches below decide afresh. A request to another origin matches none of them and
  // goes out with nothing.
  curl_easy_setopt(curl, CURLOPT_USERNAME, nullptr);
  curl_easy_setopt(curl, CURLOPT_PASSWORD, nullptr);
  curl_easy_setopt(curl, CURLOPT_XOAUTH2_BEARER, nullptr);
  curl_easy_setopt(curl, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED));
  curl_easy_setopt(curl, CURLOPT_HTTPAUTH, CURLAUTH_NONE);
  // The token comes first: where there is one, user and password are not sent at all.
  if (transfer.ownServer && !credentials.token.empty()) {
    curl_easy_setopt(curl, CURLOPT_XOAUTH2_BEARER, credentials.token.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPAUTH, CURLAUTH_BEARER);
  } else if (transfer.ownServer && !credentials.user.empty()) {
    curl_easy_setopt(curl, CURLOPT_USERNAME, credentials.user.c_str());
    if (!credentials.password.empty()) {
      curl_easy_setopt(curl, CURLOPT_PASSWORD, credentials.password.c_str());
    } else if (credentials.useNetrc) {
      // With a user but no password, libcurl may still complete the pair from the netrc file.
      curl_easy_setopt(curl, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_OPTIONAL));
    }
    curl_easy_setopt(curl, CURLOPT_HTTPAUTH, digest ? CURLAUTH_DIGEST : CURLAUTH_BASIC);
  } else if (transfer.ownServer && credentials.useNetrc) {
    curl_easy_setopt(curl, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_OPTIONAL));
    curl_easy_setopt(curl, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
  }
  // Set at each sending, since the handle's last user was perhaps another transfer that is gone by
  // now.
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer.reception);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer.reception);
  ++requestsSent;
}

// Cleans up the handle first, so that this is done on each way out, and then tells the failures
// apart from an answer. An HTTP error status is an answer, not a failure.
std::optional<Response> HttpClient::Handle::End(Transfer& transfer, CURLcode code) {
  CURL* curl = transfer.curl;
  const std::string& method = transfer.method;
  const std::string& url = *transfer.url;
  // Unhooked before the list is freed on the next lines; an idle handle would otherwise keep
  // pointers to the list and to the caller's body.
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, nullptr);
  transfer.headerList.reset();
  // Asked before `code`, because a transfer that CollectBody stopped is reported by libcurl as a
  // mere write error.
  if (transfer.reception.tooLarge || code == CURLE_FILESIZE_EXCEEDED) {
    throw Error(method + " " + ShownUrl(url) + ": the server's answer is larger than the " +
                std::to_string(options.mostAnswerBytes >> 20) +
                " MiB an answer may have; it was not read. Check the server.");
  }
  if (transfer.reception.tooManyAnswers) {
    throw Error(method + " " + ShownUrl(url) + ": the server answered with more than " +
                std::to_string(kMostAnswersPerRequest) +
                " rounds (it asks for authentication again and again); check the user name and "
                "password, or the server.");
  }
  // Remembered for the requests after this one; this one gets its own text from FailureText just
  // below.
  if (code == CURLE_OPERATION_TIMEDOUT) {
    stalled = method + " " + ShownUrl(url) + " had no answer within " + Seconds(transfer.timeout) +
              " seconds";
  }
  if (code != CURLE_OK) throw Error(FailureText(code, method, url, options, transfer.errorText));
  Response& response = transfer.response;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
  const Credentials& credentials = options.credentials;
  // Lets DescribeStatus tell a missing user name from a refused one when the answer is a 401.
  response.credentialsSent =
      transfer.ownServer && (!credentials.token.empty() || !credentials.user.empty());

  // A server that wants Digest refuses the Basic sent first: ask again its way, once.
  if (response.status == 401 && transfer.ownServer && !digest && credentials.token.empty() &&
      !credentials.user.empty()) {
    const auto challenge = response.headers.Find("WWW-Authenticate");
    if (challenge && ::strncasecmp(challenge->c_str(), "Digest", 6) == 0) {
      // Set before the repeat, so that the next Begin picks Digest.
      digest = true;
      // Begin counts the repeat again, so the two rounds show as one request.
      --requestsSent;
      return std::nullopt;
    }
  }
  return std::move(response);
}

void HttpClient::Handle::Run(std::vector<std::unique_ptr<Transfer>> transfers,
                             std::size_t mostAtOnce, bool retryBusy,
                             const std::function<void(std::size_t, Response)>& answered,
                             const std::function<void(std::size_t, const std::string&)>& failed) {
  using Clock = std::chrono::steady_clock;
  // A deque, since repeats go back in at the front, ahead of requests not yet sent.
  std::deque<std::unique_ptr<Transfer>> waiting;
  for (auto& transfer : transfers) waiting.push_back(std::move(transfer));
  std::vector<std::unique_ptr<Transfer>> running;
  // Both bounds respect `mostAtOnce`, so a lone Request with 1 stays at one.
  InFlightLimit window(std::min(mostAtOnce, kFirstInFlight),
                       std::min(mostAtOnce, options.mostInFlight));
  // Starts at the clock's zero, a time already past, so nothing is held back until a busy answer
  // moves it.
  Clock::time_point resumeAt{};

  // The null pointer tells the next Begin to take a handle; the same handle may by then serve
  // another transfer.
  const auto release = [&](Transfer& transfer) {
    GiveBack(transfer.curl);
    transfer.curl = nullptr;
  };
  // Takes a transfer out of both `running` and the multi handle. libcurl requires that before the
  // easy handle is set up again or freed.
  const auto stop = [&](std::size_t at) {
    std::unique_ptr<Transfer> transfer = std::move(running[at]);
    running.erase(running.begin() + static_cast<std::ptrdiff_t>(at));
    curl_multi_remove_handle(multi, transfer->curl);
    return transfer;
  };
  try {
    while (!waiting.empty() || !running.empty()) {
      while (running.size() < window.Limit() && !waiting.empty() && Clock::now() >= resumeAt) {
        std::unique_ptr<Transfer> next = std::move(waiting.front());
        waiting.pop_front();
        // A request that cannot be sent is reported through `failed` and the loop goes on, so one
        // bad URL does not cost the others their answers.
        try {
          Begin(*next);
        } catch (const Error& error) {
          // Begin may have thrown before it took a handle, or during a repeat that still held one.
          if (next->curl != nullptr) release(*next);
          failed(next->index, error.Description());
          continue;
        }
        curl_multi_add_handle(multi, next->curl);
        next->sentAt = Clock::now();
        running.push_back(std::move(next));
      }
      // Nothing is in flight: either the server asked for a pause, which is slept through here, or
      // each of the last requests failed in Begin and the outer loop ends.
      if (running.empty()) {
        if (!waiting.empty()) std::this_thread::sleep_until(resumeAt);
        continue;
      }
      int stillRunning = 0;
      curl_multi_perform(multi, &stillRunning);
      int left = 0;
      // Finished transfers are read from this queue; the count curl_multi_perform gives is not
      // needed.
      while (const CURLMsg* message = curl_multi_info_read(multi, &left)) {
        if (message->msg != CURLMSG_DONE) continue;
        // Copied out now, because the message is no longer valid once stop removes its handle.
        const CURLcode code = message->data.result;
        const auto at = std::find_if(running.begin(), running.end(), [&](const auto& transfer) {
          return transfer->curl == message->easy_handle;
        });
        std::unique_ptr<Transfer> done = stop(static_cast<std::size_t>(at - running.begin()));
        std::optional<Response> answer;
        try {
          answer = End(*done, code);
        } catch (const Error& error) {
          release(*done);
          failed(done->index, error.Description());
          continue;
        }
        // The Digest repeat goes to the front and keeps its handle.
        if (!answer) {
          waiting.push_front(std::move(done));
          continue;
        }
        // When repeats are off or used up, or the wait asked for is too long, the busy answer is
        // passed on like any other and the caller sees the 429 or 503.
        if (retryBusy && IsBusy(answer->status) && done->retries < kMostRetries) {
          const auto wait = RetryWait(*answer);
          if (wait <= kLongestRetryWait) {
            // Fewer at once from now on, and none until the server said to ask again.
            window.Busy(Clock::now());
            // Several requests may be turned away together: if one is told 2 seconds and another
            // 5, sending resumes after the later time. Requests already in flight carry on.
            resumeAt = std::max(resumeAt, Clock::now() + wait);
            ++done->retries;
            release(*done);
            waiting.push_front(std::move(done));
            continue;
          }
        }
        // Given back before the callback runs: `done` is no longer in `running`, so if the
        // callback threw, the handler below would not return its handle.
        release(*done);
        window.Answered(done->sentAt, Clock::now());
        answered(done->index, std::move(*answer));
      }
      // Waits for network activity, at most a second, instead of spinning. After that the loop
      // looks again at whether a waiting request may go.
      if (!running.empty()) curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
  } catch (...) {
    while (!running.empty()) release(*stop(running.size() - 1));
    // The handles still running were taken out first, because libcurl points into transfers that
    // are freed on leaving. The client can then be used again.
    throw;
  }
}

// If this throws, `handle_` is already a complete member, so its destructor frees whatever had
// been made.
HttpClient::HttpClient(std::string_view url, HttpOptions options)
    : handle_(std::make_unique<Handle>()) {
  // Must come before the other libcurl calls.
  GlobalInit();
  handle_->multi = curl_multi_init();
  handle_->share = curl_share_init();
  if (handle_->multi == nullptr || handle_->share == nullptr) {
    throw Error("The HTTP library could not start.");
  }
  // One thread uses them all: the share needs no locks.
  curl_share_setopt(handle_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  curl_share_setopt(handle_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  // The one origin that gets the credentials; Begin compares each request's URL with it.
  handle_->origin = OriginOf(url);
  handle_->options = std::move(options);
  // No more connections than requests in flight, whatever a server does to make more.
  const long most = static_cast<long>(std::max<std::size_t>(1, handle_->options.mostInFlight));
  // At least 1 even when the option says 0, which libcurl would read as no limit.
  curl_multi_setopt(handle_->multi, CURLMOPT_MAX_TOTAL_CONNECTIONS, most);
  curl_multi_setopt(handle_->multi, CURLMOPT_MAX_HOST_CONNECTIONS, most);
  curl_multi_setopt(handle_->multi, CURLMOPT_MAXCONNECTS, most);
  // A handle to start with: a client that cannot make one fails here, not at its first request.
  handle_->GiveBack(handle_->TakeHandle());
}

// Defined here because the unique_ptr needs the complete Handle to destroy it.
HttpClient::~HttpClient() = default;

// Each repeat after a busy answer counts; the second round of a Digest login does not.
std::size_t HttpClient::RequestsSent() const {
  return handle_->requestsSent;
}

// Gives the client a fresh time budget and forgets an earlier timeout. Connections and the choice
// of Digest carry over.
void HttpClient::StartPass() {
  handle_->passStart = std::chrono::steady_clock::now();
  handle_->stalled.clear();
}

// One transfer through the same loop, without repeats for a busy server: a 429 or 503 comes back
// as the answer. The pointers to the arguments hold because Run returns after the transfer has
// ended.
Response HttpClient::Request(std::string_view method, const std::string& url,
                             const HeaderFields& headers, std::string_view body) {
  auto transfer = std::make_unique<Transfer>();
  transfer->method = std::string(method);
  transfer->url = &url;
  transfer->headers = &headers;
  transfer->body = body;
  std::vector<std::unique_ptr<Transfer>> one;
  one.push_back(std::move(transfer));
  std::optional<Response> answer;
  std::string failure;
  handle_->Run(
      std::move(one), 1, false,
      [&](std::size_t, Response response) { answer = std::move(response); },
      [&](std::size_t, const std::string& description) { failure = description; });
  // Run has called one of the two callbacks, so without an answer `failure` holds the reason.
  if (!answer) throw Error(failure);
  return std::move(*answer);
}

// Answers arrive in the order they finish, so callers go by the index. `requests` must stay
// unchanged until this returns, since the transfers point into it. The callbacks run inside Run's
// loop, which reads completions for the whole multi handle, so they must not send through the same
// client.
void HttpClient::RequestAll(
    const std::vector<Outgoing>& requests,
    const std::function<void(std::size_t index, Response answer)>& answered,
    const std::function<void(std::size_t index, const std::string& failure)>& failed) {
  std::vector<std::unique_ptr<Transfer>> transfers;
  transfers.reserve(requests.size());
  for (std::size_t index = 0; index < requests.size(); ++index) {
    auto transfer = std::make_unique<Transfer>();
    transfer->index = index;
    transfer->method = requests[index].method;
    transfer->url = &requests[index].url;
    transfer->headers = &requests[index].headers;
    transfer->body = requests[index].body;
    transfers.push_back(std::move(transfer));
  }
  handle_->Run(std::move(transfers), handle_->options.mostInFlight, true, answered, failed);
}

// The quotes are part of the tag: "a1" with its quotes passes, as does W/ before it, and so does a
// pair of quotes with nothing between. A bare a1, a * or a single quote does not.
bool IsEntityTag(std::string_view text) {
  if (text.starts_with("W/")) text.remove_prefix(2);
  if (text.size() < 2 || text.front() != '"' || text.back() != '"') return false;
  text = text.substr(1, text.size() - 2);
  return std::all_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    // Leaves out control characters, the space, the quote (0x22) and DEL (0x7F). The cast is
    // needed because a plain char may be negative for bytes from 0x80 up.
    return byte == 0x21 || (byte >= 0x23 && byte <= 0x7E) || byte >= 0x80;
  });
}

// Words a status for the user, with what to check next where that is known.
std::string DescribeStatus(std::string_view method, const std::string& url,
                           const Response& response) {
  const std::string what = std::string(method) + " " + ShownUrl(url) + ": ";
  const std::string status = std::to_string(response.status);
  switch (response.status) {
    case 401:
      if (!response.credentialsSent) {
        return what +
               "the server asks for a user name and password (401), and none was given; give "
               "the user with --user or in the URL (https://alice@server/), and the password "
               "in ~/.netrc, FERRYMARK_PASSWORD or --password-command.";
      }
      return what +
             "the server refused the user name or password (401); check the user name "
             "(--user or the URL) and the password (~/.netrc, FERRYMARK_PASSWORD or "
             "--password-command) or the FERRYMARK_TOKEN.";
    case 403:
      return what +
             "the server forbids this to the user (403); check the user's rights on the "
             "server.";
    case 404:
      return what + "the server has no such resource (404); check the store URL.";
    case 405:
      return what +
             "the server does not allow this here (405); the URL may name no CalDAV "
             "collection.";
    case 507:
      return what + "the server has no room left (507).";
    default:
      // 507 has its own case above, so it does not get the advice to try again later. What is left
      // below 500, such as a 409, is shown by its number.
      if (response.status >= 500) {
        return what + "the server failed (" + status + "); try again later or see its log.";
      }
      return what + "the server answered with status " + status + ".";
  }
}

}  // namespace ferrymark::stores::caldav
