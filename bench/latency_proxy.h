#pragma once

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

// A TCP proxy on loopback that puts a network's round trip between a client and a server on this
// machine, for timing the CalDAV store as a user far from the server sees it.
namespace ferrymark::bench {

// Counts the HTTP/1.1 requests in the bytes a client sends: each request line ("PUT /path
// HTTP/1.1") at the start of a request, its header up to the blank line, then as many bytes of
// body as its Content-Length gives. Chunked bodies are not followed: the store's client sends
// none.
class RequestCounter {
 public:
  // The next bytes the client sent, cut anywhere.
  void Feed(std::string_view bytes);
  int Requests() const { return requests_; }

 private:
  // The header of one request is whole in header_: counts it and sets the body to skip.
  void EndOfHeader();

  std::string header_;  // the current request's bytes so far, up to its blank line
  std::size_t bodyLeft_ = 0;
  int requests_ = 0;
};

// Listens on 127.0.0.1 at a port of its own and forwards each connection it accepts to a server.
// Every chunk of bytes read from either side is sent on half a round trip after it was read, so
// each direction takes half the round trip while as many bytes pass as without the proxy; a
// round trip of 0 passes them straight through. When either side closes, the other is closed
// once what that side sent before has gone through. Making a connection costs no round trip.
class LatencyProxy {
 public:
  // `host` is a numeric address ("127.0.0.1"). Throws std::runtime_error saying what failed when
  // it cannot listen.
  LatencyProxy(const std::string& host, int port, std::chrono::milliseconds roundTrip);
  // Stops accepting, closes every connection and waits for its threads.
  ~LatencyProxy();
  LatencyProxy(const LatencyProxy&) = delete;
  LatencyProxy& operator=(const LatencyProxy&) = delete;

  int Port() const { return port_; }
  int ConnectionsAccepted() const { return connections_; }
  // Requests seen from the clients of every connection so far.
  int RequestsSeen() const { return requests_; }
  // Why the last connection that could not reach the server failed; empty when none failed.
  std::string ServerFailure() const;

 private:
  struct Relay {
    std::thread thread;
    std::atomic<bool> finished{false};
  };

  void Accept();
  void Connect(int client);
  // Moves bytes both ways between the two sockets until either side closes or the proxy stops;
  // closes both.
  void RelayBetween(int client, int server);
  void JoinFinishedRelays();

  std::chrono::milliseconds roundTrip_;
  std::string serverAddress_;  // "host:port" as given, for failures
  int listenFd_ = -1;
  int stopFd_ = -1;  // readable once the proxy stops
  int port_ = 0;
  std::atomic<int> connections_{0};
  std::atomic<int> requests_{0};
  mutable std::mutex failureMutex_;
  std::string serverFailure_;
  std::list<Relay> relays_;  // the accepting thread's own until it is joined
  std::thread acceptor_;
  sockaddr_storage target_{};  // the server's address, as connect() takes it
  socklen_t targetLength_ = 0;
};

}  // namespace ferrymark::bench
