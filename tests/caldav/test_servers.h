#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "temporary_folder.h"

// Real CalDAV servers for the tests, each a process of its own on 127.0.0.1 with a temporary
// folder, stopped (and its folder removed) when its owner goes.
namespace ferrymark::stores::caldav::testing {

using ferrymark::testing::TemporaryFolder;

struct ServerKind {
  const char* name;      // "Radicale", "Xandikos"
  const char* user;      // the user whose home the tests use
  bool homeStartsEmpty;  // false: the server makes a collection of its own at start
  long updateStatus;     // what a PUT over an existing item answers
};

inline constexpr ServerKind kRadicale{"Radicale", "alice", true, 201};
inline constexpr ServerKind kXandikos{"Xandikos", "user", false, 204};

// Test names show the server, not its bytes.
inline void PrintTo(const ServerKind& kind, std::ostream* out) { *out << kind.name; }

class TestServer {
 public:
  // Radicale with no authentication, or with Basic for one user and password when given.
  static std::unique_ptr<TestServer> StartRadicale(const std::string& user = "",
                                                   const std::string& password = "");
  static std::unique_ptr<TestServer> StartXandikos();
  static std::unique_ptr<TestServer> Start(const ServerKind& kind);
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  // "http://127.0.0.1:PORT/"
  const std::string& Url() const { return url_; }
  // The server's log so far, for a failure's message.
  std::string Log() const;

 private:
  TestServer() = default;
  void Launch(const std::vector<std::string>& arguments);

  TemporaryFolder folder_{"ferrymark-caldav-server"};
  pid_t pid_ = -1;
  std::string url_;
};

}  // namespace ferrymark::stores::caldav::testing
