#pragma once

#include <sys/types.h>

#include <array>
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

// What a test may expect of a server beyond the protocol, as each one was seen to behave.
struct ServerKind {
  const char* name;             // "Radicale", "Xandikos", "Cyrus"
  bool homeStartsEmpty;         // false: the home holds a calendar of the server's own at start
  long updateStatus;            // what a PUT over an existing item answers
  bool refusesOtherComponents;  // a VEVENT into a VTODO-only collection answers 403
  // false: the home's default calendar cannot be removed (403 default-calendar-needed), so the
  // home is never empty
  bool removesDefaultCalendar;
};

inline constexpr ServerKind kRadicale{"Radicale", true, 201, false, true};
inline constexpr ServerKind kXandikos{"Xandikos", false, 204, false, true};
inline constexpr ServerKind kCyrus{"Cyrus", false, 204, true, false};

// Every server the CalDAV tests run on: each table of them takes its rows from here.
inline constexpr std::array kAllServers{kRadicale, kXandikos, kCyrus};

// Test names show the server, not its bytes.
inline void PrintTo(const ServerKind& kind, std::ostream* out) { *out << kind.name; }

class TestServer {
 public:
  // Radicale with no authentication, or with Basic for one user and password when given.
  static std::unique_ptr<TestServer> StartRadicale(const std::string& user = "",
                                                   const std::string& password = "");
  static std::unique_ptr<TestServer> StartXandikos();
  // Cyrus IMAP's CalDAV server with one user of its own, whose mailbox (and with it the
  // calendar home) is made before it counts as started.
  static std::unique_ptr<TestServer> StartCyrus();
  static std::unique_ptr<TestServer> Start(const ServerKind& kind);
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  // "http://127.0.0.1:PORT/"
  const std::string& Url() const { return url_; }
  // The user whose home the tests use, and the password that the server takes for it (a server
  // without authentication takes any).
  const std::string& User() const { return user_; }
  // "http://USER@127.0.0.1:PORT/", the store's location as a user gives it.
  std::string UrlWithUser() const { return "http://" + user_ + "@" + url_.substr(7); }
  const std::string& Password() const { return password_; }
  // Where the user's principal and calendar home are, as the server names them.
  const std::string& PrincipalUrl() const { return principalUrl_; }
  const std::string& HomeUrl() const { return homeUrl_; }
  // The server's log so far, for a failure's message.
  std::string Log() const;
  // The files it logs to: its output, and with Cyrus each session of the user as the server
  // received and answered it (one file for each of its processes).
  std::vector<std::filesystem::path> LogFiles() const;

 private:
  TestServer() = default;
  // `ownSession`: the server runs in a session of its own, and goes with all it started;
  // `runAs`: the user it runs as (empty: this program's).
  void Launch(const std::vector<std::string>& arguments, bool ownSession = false,
              const std::string& runAs = "");
  void SetHome(const std::string& principalPath, const std::string& homePath);
  bool LaunchCyrus();
  void Stop();

  TemporaryFolder folder_{"ferrymark-caldav-server"};
  pid_t pid_ = -1;
  bool ownSession_ = false;
  std::string url_;
  std::string user_;
  std::string password_ = "secret";
  std::string principalUrl_;
  std::string homeUrl_;
};

}  // namespace ferrymark::stores::caldav::testing
