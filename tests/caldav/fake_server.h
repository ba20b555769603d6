#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A scripted HTTP server on a loopback socket, for what real CalDAV servers do not do. One
// request a connection; each answer is written exactly as the script gives it.
namespace ferrymark::stores::caldav::testing {

struct FakeRequest {
  std::string method;
  std::string path;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  std::string Header(const std::string& name) const;  // empty when absent
};

struct FakeAnswer {
  std::string raw;                     // status line, header fields and body, as sent
  std::chrono::milliseconds delay{0};  // before answering
  bool dropHalfway = false;            // send half of it, then close the connection
};

// An answer with a status, extra header fields ("ETag: x\r\n"...) and a body.
FakeAnswer Answer(int status, const std::string& headers = "", const std::string& body = "");

class FakeServer {
 public:
  using Script = std::function<FakeAnswer(const FakeRequest&)>;
  explicit FakeServer(Script script);
  ~FakeServer();
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  // "http://127.0.0.1:PORT/"
  std::string Url() const;
  std::vector<FakeRequest> Requests() const;

 private:
  void Serve();

  Script script_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::vector<FakeRequest> requests_;
  std::thread thread_;
};

}  // namespace ferrymark::stores::caldav::testing
