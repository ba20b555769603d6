/*
 * Listens on a loopback port and answers from one background thread, which the constructor starts
 * and the destructor stops and joins. Connections are handled one after another: a request is
 * read, recorded, handed to the script, and the script's bytes are sent back. The recorded
 * requests are shared with the test's thread under a mutex. The script runs on the server's
 * thread, so whatever it shares with the test needs protection of its own.
 */
#include "fake_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace ferrymark::stores::caldav::testing {
namespace {

const char* Reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 204:
      return "No Content";
    case 207:
      return "Multi-Status";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 412:
      return "Precondition Failed";
    // Keeps the status line well formed for any other code: 500 gives "HTTP/1.1 500 Status".
    default:
      return "Status";
  }
}

// One send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a client that has
// hung up into an error here, where SIGPIPE would end the test program.
void SendAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

// False when the client closes or fails before the whole request is in. Serve then neither records
// nor answers it.
bool ReadRequest(int fd, FakeRequest& request) {
  std::string data;
  char buffer[4096];
  std::size_t headerEnd = std::string::npos;
  while ((headerEnd = data.find("\r\n\r\n")) == std::string::npos) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    data.append(buffer, static_cast<std::size_t>(n));
  }
  const std::string head = data.substr(0, headerEnd);
  std::size_t lineEnd = head.find("\r\n");
  const std::string requestLine = head.substr(0, lineEnd);
  const auto firstSpace = requestLine.find(' ');
  const auto secondSpace = requestLine.find(' ', firstSpace + 1);
  request.method = requestLine.substr(0, firstSpace);
  // For "GET /a/ HTTP/1.1" the spaces are at 3 and 7, so this takes 3 characters from 4: "/a/".
  request.path = requestLine.substr(firstSpace + 1, secondSpace - firstSpace - 1);
  while (lineEnd != std::string::npos && lineEnd < head.size()) {
    const auto next = head.find("\r\n", lineEnd + 2);
    const std::string line = head.substr(
        lineEnd + 2, next == std::string::npos ? std::string::npos : next - lineEnd - 2);
    const auto colon = line.find(':');
    if (colon != std::string::npos) {
      const auto valueStart = line.find_first_not_of(' ', colon + 1);
      request.headers.emplace_back(line.substr(0, colon),
                                   valueStart == std::string::npos ? "" : line.substr(valueStart));
    }
    lineEnd = next;
  }
  const std::string length = request.Header("Content-Length");
  const std::size_t bodySize = length.empty() ? 0 : std::stoul(length);
  // The last read may have gone past the blank line, and those bytes are the start of the body.
  request.body = data.substr(headerEnd + 4);
  while (request.body.size() < bodySize) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    request.body.append(buffer, static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

std::string FakeRequest::Header(const std::string& name) const {
  // Field names compare without regard to case, as HTTP has it, and the first of several equal
  // ones wins.
  for (const auto& [field, value] : headers) {
    if (::strcasecmp(field.c_str(), name.c_str()) == 0) return value;
  }
  return "";
}

FakeAnswer Answer(int status, const std::string& headers, const std::string& body) {
  return {"HTTP/1.1 " + std::to_string(status) + " " + Reason(status) + "\r\n" + headers +
              "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
              body,
          std::chrono::milliseconds(0), false};
}

FakeServer::FakeServer(Script script) : script_(std::move(script)) {
  listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port stays 0, which lets the system pick a free one; getsockname then reads it back.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 16) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(listener_);
    throw std::runtime_error("the fake server found no port");
  }
  port_ = ntohs(address.sin_port);
  // Started last, when the socket is listening and the port is known.
  thread_ = std::thread([this] { Serve(); });
}

FakeServer::~FakeServer() {
  stopping_ = true;
  // Joined before the socket is closed, since Serve still polls it until it sees the flag.
  thread_.join();
  ::close(listener_);
}

std::string FakeServer::Url() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/";
}

std::vector<FakeRequest> FakeServer::Requests() const {
  const std::lock_guard lock(mutex_);
  return requests_;
}

void FakeServer::Serve() {
  while (!stopping_) {
    pollfd waiting{listener_, POLLIN, 0};
    // Wakes at least every 50 ms to look at the stop flag.
    if (::poll(&waiting, 1, 50) <= 0) continue;
    const int fd = ::accept(listener_, nullptr, nullptr);
    if (fd < 0) continue;
    FakeRequest request;
    if (ReadRequest(fd, request)) {
      {
        // Held only for the append, so the script may itself call Requests(). By the time a client
        // has its answer, its request is on the list.
        const std::lock_guard lock(mutex_);
        requests_.push_back(request);
      }
      const FakeAnswer answer = script_(request);
      // Waited out in small steps, so that the server can stop meanwhile.
      for (auto waited = std::chrono::milliseconds(0); waited < answer.delay && !stopping_;
           waited += std::chrono::milliseconds(10)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      SendAll(fd, answer.raw.data(),
              answer.dropHalfway ? answer.raw.size() / 2 : answer.raw.size());
    }
    ::close(fd);
  }
}

}  // namespace ferrymark::stores::caldav::testing
