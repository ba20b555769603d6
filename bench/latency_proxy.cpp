#include "latency_proxy.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <deque>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace ferrymark::bench {
namespace {

using SteadyClock = std::chrono::steady_clock;

std::string ErrorText(int error) {
  return std::generic_category().message(error);
}

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view TrimSpaces(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// "METHOD SP target SP HTTP/x.y", as a request begins.
bool IsRequestLine(std::string_view line) {
  const auto firstSpace = line.find(' ');
  const auto lastSpace = line.rfind(' ');
  if (firstSpace == 0 || firstSpace == std::string_view::npos || lastSpace == firstSpace) {
    return false;
  }
  return line.substr(lastSpace + 1).starts_with("HTTP/");
}

// The Content-Length of a header; 0 when it has none or none that reads as a number.
std::size_t ContentLengthOf(std::string_view header) {
  std::size_t lineStart = header.find("\r\n");
  while (lineStart != std::string_view::npos) {
    lineStart += 2;
    const std::size_t lineEnd = header.find("\r\n", lineStart);
    const std::string_view line = header.substr(lineStart, lineEnd - lineStart);
    const std::size_t colon = line.find(':');
    if (colon != std::string_view::npos &&
        EqualIgnoringCase(TrimSpaces(line.substr(0, colon)), "Content-Length")) {
      const std::string value(TrimSpaces(line.substr(colon + 1)));
      if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos) return 0;
      return static_cast<std::size_t>(std::stoull(value));
    }
    lineStart = lineEnd;
  }
  return 0;
}

void SetNoDelay(int socket) {
  const int on = 1;
  ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// Bytes read from one side, to be sent to the other once `due`; `end`: the side closed here.
struct Chunk {
  SteadyClock::time_point due;
  std::string bytes;
  bool end = false;
};

// One way through a connection: what was read from `from` and waits to be sent to `to`.
struct Direction {
  int from;
  int to;
  std::deque<Chunk> waiting;
  std::size_t sentOfFirst = 0;  // bytes of the first chunk already sent
  bool open = true;             // `from` may still send
};

enum class Step { Going, Closed };

// Sends what is due of the direction without blocking; Closed when the end of its side is due or
// the other side refused the bytes.
Step SendDue(Direction& direction, SteadyClock::time_point now) {
  while (!direction.waiting.empty() && direction.waiting.front().due <= now) {
    Chunk& first = direction.waiting.front();
    if (first.end) return Step::Closed;
    const ssize_t sent =
        ::send(direction.to, first.bytes.data() + direction.sentOfFirst,
               first.bytes.size() - direction.sentOfFirst, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return Step::Going;
      return Step::Closed;
    }
    direction.sentOfFirst += static_cast<std::size_t>(sent);
    if (direction.sentOfFirst < first.bytes.size()) return Step::Going;
    direction.waiting.pop_front();
    direction.sentOfFirst = 0;
  }
  return Step::Going;
}

// Reads what `from` has and queues it, or its end, to go on after `delay`.
void ReadInto(Direction& direction, SteadyClock::duration delay, RequestCounter* counter) {
  char buffer[64 * 1024];
  const ssize_t received = ::recv(direction.from, buffer, sizeof buffer, MSG_DONTWAIT);
  if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
  const auto due = SteadyClock::now() + delay;
  if (received <= 0) {
    direction.waiting.push_back({due, {}, true});
    direction.open = false;
    return;
  }
  const std::string_view bytes(buffer, static_cast<std::size_t>(received));
  if (counter != nullptr) counter->Feed(bytes);
  direction.waiting.push_back({due, std::string(bytes), false});
}

bool FirstIsDue(const Direction& direction, SteadyClock::time_point now) {
  return !direction.waiting.empty() && direction.waiting.front().due <= now;
}

// How long poll may wait: until the first chunk of either direction falls due; -1 for no end. A
// chunk already due waits for its socket to take it, not for time.
int WaitMilliseconds(const Direction& a, const Direction& b, SteadyClock::time_point now) {
  std::optional<SteadyClock::time_point> next;
  for (const Direction* direction : {&a, &b}) {
    if (direction->waiting.empty() || FirstIsDue(*direction, now)) continue;
    const auto due = direction->waiting.front().due;
    if (!next || due < *next) next = due;
  }
  if (!next) return -1;
  // Rounded up, so that poll does not wake just before the chunk is due.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*next - now);
  return static_cast<int>(left.count());
}

// The socket has something to read, or its end.
bool Readable(const pollfd& watched) {
  return (watched.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

// The events to wait for on one socket: readable while its side may send, writable while bytes
// for it are due.
short EventsFor(const Direction& readFrom, const Direction& writeTo, SteadyClock::time_point now) {
  short events = 0;
  if (readFrom.open) events |= POLLIN;
  if (FirstIsDue(writeTo, now)) events |= POLLOUT;
  return events;
}

}  // namespace

void RequestCounter::Feed(std::string_view bytes) {
  while (!bytes.empty()) {
    if (bodyLeft_ > 0) {
      const std::size_t skipped = std::min(bodyLeft_, bytes.size());
      bodyLeft_ -= skipped;
      bytes.remove_prefix(skipped);
      continue;
    }
    // Blank lines between requests are not requests.
    if (header_.empty() && (bytes.front() == '\r' || bytes.front() == '\n')) {
      bytes.remove_prefix(1);
      continue;
    }
    const std::size_t before = header_.size();
    header_.append(bytes);
    const std::size_t end = header_.find("\r\n\r\n", before < 3 ? 0 : before - 3);
    if (end == std::string::npos) return;
    const std::size_t headerLength = end + 4;
    bytes.remove_prefix(headerLength - before);
    header_.resize(headerLength);
    EndOfHeader();
    header_.clear();
  }
}

void RequestCounter::EndOfHeader() {
  const std::string_view header = header_;
  if (IsRequestLine(header.substr(0, header.find("\r\n")))) ++requests_;
  bodyLeft_ = ContentLengthOf(header);
}

LatencyProxy::LatencyProxy(const std::string& host, int port, std::chrono::milliseconds roundTrip)
    : roundTrip_(roundTrip), serverAddress_(host + ":" + std::to_string(port)) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (const int failed = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
      failed != 0) {
    throw std::runtime_error("the proxy cannot take " + serverAddress_ +
                             " as the server's address: " + ::gai_strerror(failed));
  }
  std::memcpy(&target_, found->ai_addr, found->ai_addrlen);
  targetLength_ = found->ai_addrlen;
  ::freeaddrinfo(found);

  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  stopFd_ = ::eventfd(0, EFD_CLOEXEC);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (listenFd_ < 0 || stopFd_ < 0 ||
      ::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listenFd_, 64) != 0 ||
      ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    const int error = errno;
    if (listenFd_ >= 0) ::close(listenFd_);
    if (stopFd_ >= 0) ::close(stopFd_);
    throw std::runtime_error("the proxy to " + serverAddress_ +
                             " cannot listen on 127.0.0.1: " + ErrorText(error));
  }
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { Accept(); });
}

LatencyProxy::~LatencyProxy() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(stopFd_, &one, sizeof one);
  acceptor_.join();
  for (Relay& relay : relays_) relay.thread.join();
  ::close(listenFd_);
  ::close(stopFd_);
}

std::string LatencyProxy::ServerFailure() const {
  const std::lock_guard lock(failureMutex_);
  return serverFailure_;
}

void LatencyProxy::Accept() {
  for (;;) {
    pollfd watched[] = {{listenFd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
    if (::poll(watched, 2, -1) < 0 && errno != EINTR) return;
    if (watched[1].revents != 0) return;
    JoinFinishedRelays();
    if ((watched[0].revents & POLLIN) == 0) continue;
    const int client = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    ++connections_;
    Connect(client);
  }
}

void LatencyProxy::Connect(int client) {
  const int server = ::socket(target_.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (server < 0 ||
      ::connect(server, reinterpret_cast<const sockaddr*>(&target_), targetLength_) != 0) {
    const int error = errno;
    {
      const std::lock_guard lock(failureMutex_);
      serverFailure_ = "the proxy could not reach the server at " + serverAddress_ + ": " +
                       ErrorText(error) + "; is it still running?";
    }
    if (server >= 0) ::close(server);
    ::close(client);
    return;
  }
  SetNoDelay(client);
  SetNoDelay(server);
  Relay& relay = relays_.emplace_back();
  relay.thread = std::thread([this, client, server, &relay] {
    RelayBetween(client, server);
    relay.finished = true;
  });
}

void LatencyProxy::JoinFinishedRelays() {
  for (auto relay = relays_.begin(); relay != relays_.end();) {
    if (relay->finished) {
      relay->thread.join();
      relay = relays_.erase(relay);
    } else {
      ++relay;
    }
  }
}

void LatencyProxy::RelayBetween(int client, int server) {
  const SteadyClock::duration halfTrip = SteadyClock::duration(roundTrip_) / 2;
  Direction up{client, server, {}, 0, true};    // the client's requests
  Direction down{server, client, {}, 0, true};  // the server's answers
  RequestCounter counter;
  for (;;) {
    auto now = SteadyClock::now();
    if (SendDue(up, now) == Step::Closed || SendDue(down, now) == Step::Closed) break;
    const short clientEvents = EventsFor(up, down, now);
    const short serverEvents = EventsFor(down, up, now);
    // A socket with nothing to wait for is left out: a closed one would wake poll at once.
    pollfd watched[] = {{clientEvents != 0 ? client : -1, clientEvents, 0},
                        {serverEvents != 0 ? server : -1, serverEvents, 0},
                        {stopFd_, POLLIN, 0}};
    if (::poll(watched, 3, WaitMilliseconds(up, down, now)) < 0 && errno != EINTR) break;
    if (watched[2].revents != 0) break;
    if (up.open && Readable(watched[0])) {
      const int before = counter.Requests();
      ReadInto(up, halfTrip, &counter);
      requests_ += counter.Requests() - before;
    }
    if (down.open && Readable(watched[1])) ReadInto(down, halfTrip, nullptr);
  }
  ::shutdown(client, SHUT_RDWR);
  ::shutdown(server, SHUT_RDWR);
  ::close(client);
  ::close(server);
}

}  // namespace ferrymark::bench
