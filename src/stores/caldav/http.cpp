#include "stores/caldav/http.h"

#include <sys/wait.h>

#include <curl/curl.h>
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "ferrymark/platform/error.h"
#include "stores/caldav/netrc.h"
#include "stores/caldav/url.h"

namespace ferrymark::stores::caldav {

void ResponseHeaders::Add(std::string name, std::string value) {
  fields_.emplace_back(std::move(name), std::move(value));
}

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

std::optional<std::string> ProcessEnvironment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

std::string PasswordFromCommand(const std::string& command) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) {
    throw Error("The password command could not be started: check --password-command.");
  }
  std::string line;
  bool lineEnded = false;
  for (int c = std::fgetc(pipe); c != EOF; c = std::fgetc(pipe)) {
    if (c == '\n') lineEnded = true;
    if (!lineEnded) line += static_cast<char>(c);  // the rest is read so the command can end
  }
  const int status = ::pclose(pipe);
  if (!line.empty() && line.back() == '\r') line.pop_back();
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

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string Seconds(std::chrono::milliseconds duration) {
  const auto tenths = duration.count() / 100;
  return std::to_string(tenths / 10) + (tenths % 10 != 0 ? "." + std::to_string(tenths % 10) : "");
}

}  // namespace

Credentials GatherCredentials(const CredentialSources& sources, std::string_view url) {
  if (HasPassword(url)) {
    throw Error("The store URL " + ShownUrl(url) +
                " holds a password; a command line shows it to everyone on the machine. Put the "
                "password in ~/.netrc, the FERRYMARK_PASSWORD variable or a --password-command.");
  }
  const auto environment = sources.environment ? sources.environment : ProcessEnvironment;
  Credentials credentials;
  credentials.user = sources.user.empty() ? UserOf(url) : sources.user;
  credentials.useNetrc = sources.useNetrc;
  if (auto token = environment("FERRYMARK_TOKEN")) credentials.token = std::move(*token);
  // The command first: it is what the user named for this run. An empty variable names none.
  if (!sources.passwordCommand.empty()) {
    credentials.password = PasswordFromCommand(sources.passwordCommand);
    return credentials;
  }
  if (auto password = environment("FERRYMARK_PASSWORD"); password && !password->empty()) {
    credentials.password = std::move(*password);
    return credentials;
  }
  const auto netrc = sources.useNetrc ? sources.netrcFile.value_or(DefaultNetrcFile().value_or(""))
                                      : std::filesystem::path();
  if (!netrc.empty()) {
    if (auto entry = FindNetrcEntry(netrc, HostOf(url), credentials.user)) {
      if (credentials.user.empty()) credentials.user = std::move(entry->login);
      credentials.password = std::move(entry->password);
    }
  }
  return credentials;
}

struct HttpClient::Handle {
  CURL* curl = nullptr;
  std::string origin;
  HttpOptions options;
  bool digest = false;  // the server asked for Digest: Basic is no longer sent
  std::size_t requestsSent = 0;
  char errorText[CURL_ERROR_SIZE] = {};
  std::chrono::steady_clock::time_point passStart = std::chrono::steady_clock::now();
  std::string stalled;  // what timed out in this pass; empty while the server answers

  ~Handle() {
    if (curl != nullptr) curl_easy_cleanup(curl);
  }
};

namespace {

// Where an answer goes while it streams, and what stopped it.
struct Reception {
  Response* response;
  std::size_t mostBodyBytes;
  int answers = 0;
  bool tooLarge = false;
  bool tooManyAnswers = false;
};

std::size_t CollectBody(char* data, std::size_t size, std::size_t count, void* target) {
  auto* reception = static_cast<Reception*>(target);
  std::string& body = reception->response->body;
  if (size * count > reception->mostBodyBytes - body.size()) {
    reception->tooLarge = true;
    return 0;  // libcurl stops the transfer
  }
  body.append(data, size * count);
  return size * count;
}

std::size_t CollectHeader(char* data, std::size_t size, std::size_t count, void* target) {
  auto* reception = static_cast<Reception*>(target);
  ResponseHeaders* headers = &reception->response->headers;
  std::string_view line(data, size * count);
  // A new status line starts another answer (an authentication round, an interim 1xx).
  if (line.rfind("HTTP/", 0) == 0) {
    *headers = ResponseHeaders();
    reception->response->body.clear();
    if (++reception->answers > kMostAnswersPerRequest) {
      reception->tooManyAnswers = true;
      return 0;
    }
  }
  const auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
      value.remove_prefix(1);
    }
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ' ||
                              value.back() == '\t')) {
      value.remove_suffix(1);
    }
    headers->Add(std::string(line.substr(0, colon)), std::string(value));
  }
  return size * count;
}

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
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
      return what + "this is not an http:// or https:// URL the store can use" + why + ".";
    default:
      return what + curl_easy_strerror(code) + why + ".";
  }
}

}  // namespace

HttpClient::HttpClient(std::string_view url, HttpOptions options)
    : handle_(std::make_unique<Handle>()) {
  GlobalInit();
  handle_->curl = curl_easy_init();
  if (handle_->curl == nullptr) throw Error("The HTTP library could not start.");
  handle_->origin = OriginOf(url);
  handle_->options = std::move(options);
  CURL* curl = handle_->curl;
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, handle_->errorText);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!handle_->options.caFile.empty()) {
    curl_easy_setopt(curl, CURLOPT_CAINFO, handle_->options.caFile.c_str());
  }
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(handle_->options.connectTimeout.count()));
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(handle_->options.timeout.count()));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, CollectBody);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, CollectHeader);
}

HttpClient::~HttpClient() = default;

std::size_t HttpClient::RequestsSent() const {
  return handle_->requestsSent;
}

void HttpClient::StartPass() {
  handle_->passStart = std::chrono::steady_clock::now();
  handle_->stalled.clear();
}

namespace {

// Refuses what would let a server's text become part of the request's own lines.
void RequireClean(const std::string& method, const std::string& url, const HeaderFields& headers) {
  if (HasControlCharacter(url)) {
    throw Error(method + " " + ShownUrl(url) +
                ": the URL holds a control character; the request is not sent.");
  }
  for (const auto& [name, value] : headers) {
    if (HasControlCharacter(name) || HasControlCharacter(value)) {
      throw Error(method + " " + ShownUrl(url) + ": the value of its " + ShownText(name) +
                  " header, " + ShownText(value) +
                  ", holds a control character; the request is not sent.");
    }
  }
}

}  // namespace

Response HttpClient::Request(std::string_view method, const std::string& url,
                             const HeaderFields& headers, std::string_view body) {
  CURL* curl = handle_->curl;
  const Credentials& credentials = handle_->options.credentials;
  const std::string methodText(method);
  Response response;
  RequireClean(methodText, url, headers);
  if (!handle_->stalled.empty()) {
    throw Error(methodText + " " + ShownUrl(url) +
                ": not sent, since the server stopped answering "
                "earlier in this pass (" +
                handle_->stalled + "); try again later or check the server.");
  }
  const auto passTime = handle_->options.passTime;
  const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - handle_->passStart);
  if (spent >= passTime) {
    throw Error(methodText + " " + ShownUrl(url) + ": not sent, since the pass has spent the " +
                Seconds(passTime) + " seconds one pass may take with the server; try again later.");
  }
  const auto timeout = std::min(handle_->options.timeout, passTime - spent);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));

  curl_slist* list = nullptr;
  // An empty Expect: servers that speak HTTP/1.0 never answer 100-continue.
  list = curl_slist_append(list, "Expect:");
  bool hasContentType = false;
  for (const auto& [name, value] : headers) {
    list = curl_slist_append(list, (name + ": " + value).c_str());
    if (::strcasecmp(name.c_str(), "Content-Type") == 0) hasContentType = true;
  }
  if (!hasContentType) list = curl_slist_append(list, "Content-Type:");
  const std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headerList(list,
                                                                               curl_slist_free_all);

  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  if (body.empty() && (method == "GET" || method == "DELETE")) {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
  }
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, methodText.c_str());

  // Secrets go to the server the store names and nowhere else.
  const bool ownServer = OriginOf(url) == handle_->origin;
  curl_easy_setopt(curl, CURLOPT_USERNAME, nullptr);
  curl_easy_setopt(curl, CURLOPT_PASSWORD, nullptr);
  curl_easy_setopt(curl, CURLOPT_XOAUTH2_BEARER, nullptr);
  curl_easy_setopt(curl, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED));
  curl_easy_setopt(curl, CURLOPT_HTTPAUTH, CURLAUTH_NONE);
  if (ownServer && !credentials.token.empty()) {
    curl_easy_setopt(curl, CURLOPT_XOAUTH2_BEARER, credentials.token.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPAUTH, CURLAUTH_BEARER);
  } else if (ownServer && !credentials.user.empty()) {
    curl_easy_setopt(curl, CURLOPT_USERNAME, credentials.user.c_str());
    if (!credentials.password.empty()) {
      curl_easy_setopt(curl, CURLOPT_PASSWORD, credentials.password.c_str());
    } else if (credentials.useNetrc) {
      curl_easy_setopt(curl, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_OPTIONAL));
    }
    curl_easy_setopt(curl, CURLOPT_HTTPAUTH, handle_->digest ? CURLAUTH_DIGEST : CURLAUTH_BASIC);
  } else if (ownServer && credentials.useNetrc) {
    curl_easy_setopt(curl, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_OPTIONAL));
    curl_easy_setopt(curl, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
  }

  Reception reception{&response, handle_->options.mostAnswerBytes};
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reception);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reception);
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE,
                   static_cast<curl_off_t>(handle_->options.mostAnswerBytes));
  handle_->errorText[0] = '\0';
  ++handle_->requestsSent;
  const CURLcode code = curl_easy_perform(curl);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, nullptr);
  if (reception.tooLarge || code == CURLE_FILESIZE_EXCEEDED) {
    throw Error(methodText + " " + ShownUrl(url) + ": the server's answer is larger than the " +
                std::to_string(handle_->options.mostAnswerBytes >> 20) +
                " MiB an answer may have; it was not read. Check the server.");
  }
  if (reception.tooManyAnswers) {
    throw Error(methodText + " " + ShownUrl(url) + ": the server answered with more than " +
                std::to_string(kMostAnswersPerRequest) +
                " rounds (it asks for authentication again and again); check the user name and "
                "password, or the server.");
  }
  if (code == CURLE_OPERATION_TIMEDOUT) {
    handle_->stalled =
        methodText + " " + ShownUrl(url) + " had no answer within " + Seconds(timeout) + " seconds";
  }
  if (code != CURLE_OK) {
    throw Error(FailureText(code, methodText, url, handle_->options, handle_->errorText));
  }
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
  response.credentialsSent = ownServer && (!credentials.token.empty() || !credentials.user.empty());

  // A server that wants Digest refuses the Basic sent first: ask again its way, once.
  if (response.status == 401 && ownServer && !handle_->digest && credentials.token.empty() &&
      !credentials.user.empty()) {
    const auto challenge = response.headers.Find("WWW-Authenticate");
    if (challenge && ::strncasecmp(challenge->c_str(), "Digest", 6) == 0) {
      handle_->digest = true;
      --handle_->requestsSent;
      return Request(method, url, headers, body);
    }
  }
  return response;
}

bool IsEntityTag(std::string_view text) {
  if (text.starts_with("W/")) text.remove_prefix(2);
  if (text.size() < 2 || text.front() != '"' || text.back() != '"') return false;
  text = text.substr(1, text.size() - 2);
  return std::all_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte == 0x21 || (byte >= 0x23 && byte <= 0x7E) || byte >= 0x80;
  });
}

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
      if (response.status >= 500) {
        return what + "the server failed (" + status + "); try again later or see its log.";
      }
      return what + "the server answered with status " + status + ".";
  }
}

}  // namespace ferrymark::stores::caldav
