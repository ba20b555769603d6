#include "test_servers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <random>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "stores/caldav/http.h"

namespace ferrymark::stores::caldav::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kStartTime = 30s;

int FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(fd);
    throw std::runtime_error("no free port on 127.0.0.1");
  }
  ::close(fd);
  return ntohs(address.sin_port);
}

bool Answers(const std::string& url) {
  try {
    HttpClient http(url, {});
    return http.Request("GET", url, {}).status == 200;
  } catch (const std::exception&) {
    return false;
  }
}

// The account a server runs as, looked up before a fork.
struct Account {
  uid_t uid;
  gid_t gid;
};

Account AccountOf(const std::string& name) {
  const passwd* entry = ::getpwnam(name.c_str());
  if (entry == nullptr) {
    throw std::runtime_error("no user \"" + name +
                             "\" on this machine; the server's packages make it "
                             "(scripts/install-deps)");
  }
  return {entry->pw_uid, entry->pw_gid};
}

// Hands the folder and everything in it to the account.
void GiveTo(const fs::path& folder, const Account& account) {
  const auto give = [&](const fs::path& path) {
    if (::chown(path.c_str(), account.uid, account.gid) != 0) {
      throw std::runtime_error("cannot hand " + path.string() + " to the server's user");
    }
  };
  give(folder);
  for (const auto& entry : fs::recursive_directory_iterator(folder)) give(entry.path());
}

// In a forked child: runs the program with its output and errors appended to `log`; never
// returns.
[[noreturn]] void ExecLoggingTo(const std::vector<std::string>& arguments, const fs::path& log) {
  const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  ::dup2(out, 1);
  ::dup2(out, 2);
  std::vector<char*> argv;
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  ::execvp(argv[0], argv.data());
  ::_exit(127);
}

// A program run to its end, `input` on its standard input; its exit status, -1 when it did not
// exit by itself.
int RunToEnd(const std::vector<std::string>& arguments, const std::string& input,
             const fs::path& log) {
  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::dup2(fds[0], 0);
    ::close(fds[0]);
    ::close(fds[1]);
    ExecLoggingTo(arguments, log);
  }
  ::close(fds[0]);
  const bool written =
      ::write(fds[1], input.data(), input.size()) == static_cast<ssize_t>(input.size());
  ::close(fds[1]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return written && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string NewPassword() {
  std::random_device random;
  std::string password;
  for (int i = 0; i < 16; ++i) password += "0123456789abcdefghijklmnopqrstuvwxyz"[random() % 36];
  return password;
}

// A plain IMAP connection, enough to log in and make a mailbox. Every exchange is bounded in
// time: a port that another program took answers something else or nothing.
class ImapSession {
 public:
  explicit ImapSession(int port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    const timeval timeout{5, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                 ReadLine().rfind("* OK", 0) == 0;
  }
  ~ImapSession() { ::close(fd_); }
  ImapSession(const ImapSession&) = delete;
  ImapSession& operator=(const ImapSession&) = delete;

  bool Connected() const { return connected_; }

  // Sends one tagged command; true when the server's tagged answer is OK. The answer's line is
  // kept for a failure's message.
  bool Command(const std::string& text) {
    const std::string tag = "t" + std::to_string(++tags_);
    const std::string line = tag + " " + text + "\r\n";
    if (::send(fd_, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size()))
      return false;
    for (;;) {
      last_ = ReadLine();
      if (last_.empty()) return false;
      if (last_.rfind(tag + " ", 0) == 0) return last_.rfind(tag + " OK", 0) == 0;
    }
  }
  const std::string& LastAnswer() const { return last_; }

 private:
  std::string ReadLine() {
    std::string line;
    char c = 0;
    while (::recv(fd_, &c, 1, 0) == 1) {
      line += c;
      if (c == '\n') break;
    }
    return line;
  }

  int fd_;
  bool connected_ = false;
  int tags_ = 0;
  std::string last_;
};

// Cyrus's services refuse to run as root: as root, the server runs as the user its packages
// make, else as this program's user.
std::string CyrusUser() {
  if (::geteuid() == 0) return "cyrus";
  const passwd* entry = ::getpwuid(::geteuid());
  if (entry == nullptr) throw std::runtime_error("this program's user has no name");
  return entry->pw_name;
}
constexpr const char* kCyrusAdmin = "cyradmin";
constexpr auto kCyrusStartTime = 15s;

// imapd.conf: every folder and database of the server inside `folder`, plain passwords from a
// database of its own, CalDAV with a default calendar for each user and no scheduling.
std::string CyrusImapdConf(const fs::path& folder) {
  const std::string conf = (folder / "conf").string();
  const std::pair<const char*, std::string> settings[] = {
      {"configdirectory", conf},
      {"partition-default", (folder / "spool").string()},
      {"proc_path", conf + "/proc"},
      {"mboxname_lockpath", conf + "/lock"},
      {"cyrus_user", CyrusUser()},
      {"servername", "localhost"},
      {"admins", kCyrusAdmin},
      {"altnamespace", "yes"},
      {"unixhierarchysep", "yes"},
      {"allowplaintext", "yes"},
      {"sasl_pwcheck_method", "auxprop"},
      {"sasl_auxprop_plugin", "sasldb"},
      {"sasl_sasldb_path", conf + "/sasldb2"},
      {"sasl_mech_list", "PLAIN LOGIN"},
      {"httpmodules", "caldav"},
      {"caldav_allowscheduling", "off"},
      {"caldav_create_default", "1"},
  };
  std::string text;
  for (const auto& [name, value] : settings) text += std::string(name) + ": " + value + "\n";
  return text;
}

// cyrus.conf: the master hands no configuration to what it starts, so each command names it.
std::string CyrusConf(const fs::path& imapdConf, int httpPort, int imapPort) {
  const std::string config = " -C " + imapdConf.string();
  // "http" runs httpd, "imap" imapd.
  const auto service = [&](const std::string& name, int port) {
    return "  " + name + " cmd=\"" + name + "d" + config +
           "\" listen=\"127.0.0.1:" + std::to_string(port) + "\"\n";
  };
  return "START {\n  recover cmd=\"ctl_cyrusdb" + config + " -r\"\n}\nSERVICES {\n" +
         service("http", httpPort) + service("imap", imapPort) + "}\n";
}

}  // namespace

void TestServer::Launch(const std::vector<std::string>& arguments, bool ownSession,
                        const std::string& runAs) {
  const fs::path log = folder_.Path() / "server.log";
  const std::optional<Account> account =
      runAs.empty() ? std::nullopt : std::optional<Account>(AccountOf(runAs));
  const pid_t parent = ::getpid();
  ownSession_ = ownSession;
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // A server that signals its whole process group when it stops must have a group of its
    // own, else the test program is in it.
    if (ownSession && ::setsid() < 0) ::_exit(126);
    if (account && (::setgroups(0, nullptr) != 0 || ::setgid(account->gid) != 0 ||
                    ::setuid(account->uid) != 0)) {
      ::_exit(126);
    }
    // The server ends with the test program, however that ends (set after the change of user,
    // which clears it).
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) ::_exit(1);
    ExecLoggingTo(arguments, log);
  }
}

std::vector<fs::path> TestServer::LogFiles() const {
  std::vector<fs::path> files{folder_.Path() / "server.log"};
  const fs::path sessions = folder_.Path() / "conf/log" / user_;
  if (fs::is_directory(sessions)) {
    for (const auto& entry : fs::directory_iterator(sessions)) files.push_back(entry.path());
  }
  return files;
}

std::string TestServer::Log() const {
  std::stringstream text;
  for (const auto& file : LogFiles()) {
    std::ifstream in(file);
    text << in.rdbuf();
  }
  return text.str();
}

std::unique_ptr<TestServer> TestServer::StartRadicale(const std::string& user,
                                                      const std::string& password) {
  std::unique_ptr<TestServer> server(new TestServer());
  server->user_ = user.empty() ? "alice" : user;
  if (!user.empty()) server->password_ = password;
  std::vector<std::string> arguments = {"radicale",
                                        "--config",
                                        "",
                                        "--server-hosts",
                                        "127.0.0.1:0",
                                        "--storage-filesystem-folder",
                                        (server->folder_.Path() / "collections").string(),
                                        "--logging-level",
                                        "info"};
  if (user.empty()) {
    arguments.insert(arguments.end(), {"--auth-type", "none"});
  } else {
    const fs::path users = server->folder_.Path() / "users";
    std::ofstream(users) << user << ":" << password << "\n";
    arguments.insert(arguments.end(),
                     {"--auth-type", "htpasswd", "--auth-htpasswd-filename", users.string(),
                      "--auth-htpasswd-encryption", "plain", "--auth-delay", "0"});
  }
  server->Launch(arguments);
  // The port it chose is in its log.
  const std::regex listening(R"(Listening on '\[127\.0\.0\.1\]:(\d+)')");
  const auto deadline = std::chrono::steady_clock::now() + kStartTime;
  while (std::chrono::steady_clock::now() < deadline) {
    std::smatch match;
    const std::string log = server->Log();
    if (std::regex_search(log, match, listening)) {
      server->url_ = "http://127.0.0.1:" + match[1].str() + "/";
      server->SetHome(server->user_ + "/", server->user_ + "/");
      return server;
    }
    if (::waitpid(server->pid_, nullptr, WNOHANG) == server->pid_) {
      server->pid_ = -1;
      throw std::runtime_error("Radicale did not start (is it installed? scripts/install-deps):\n" +
                               log);
    }
    std::this_thread::sleep_for(50ms);
  }
  throw std::runtime_error("Radicale did not report its port:\n" + server->Log());
}

std::unique_ptr<TestServer> TestServer::StartXandikos() {
  std::unique_ptr<TestServer> server(new TestServer());
  server->user_ = "user";  // its only user, with --defaults
  // The free port may be taken by another test's server before Xandikos binds it: then it
  // exits at once, and another port is tried.
  for (int attempt = 0; attempt < 5; ++attempt) {
    const int port = FreePort();
    server->Launch({"xandikos", "-d", (server->folder_.Path() / "data").string(), "--defaults",
                    "-l", "127.0.0.1", "-p", std::to_string(port)});
    server->url_ = "http://127.0.0.1:" + std::to_string(port) + "/";
    const auto deadline = std::chrono::steady_clock::now() + kStartTime;
    bool exited = false;
    while (!exited && std::chrono::steady_clock::now() < deadline) {
      // Its exit first: /health may be another server's on that port.
      if (::waitpid(server->pid_, nullptr, WNOHANG) == server->pid_) {
        server->pid_ = -1;
        exited = true;
      } else if (Answers(server->url_ + "health")) {
        server->SetHome("user/", "user/calendars/");
        return server;
      } else {
        std::this_thread::sleep_for(100ms);
      }
    }
    if (!exited) throw std::runtime_error("Xandikos did not answer /health:\n" + server->Log());
  }
  throw std::runtime_error("Xandikos did not start (is it installed? scripts/install-deps):\n" +
                           server->Log());
}

std::unique_ptr<TestServer> TestServer::StartCyrus() {
  std::unique_ptr<TestServer> server(new TestServer());
  server->user_ = "alice";
  server->password_ = NewPassword();
  const fs::path& folder = server->folder_.Path();
  // Without conf/socket no service starts, and nothing says why. Cyrus logs only to syslog,
  // which may be missing; for a user with a folder under conf/log it writes every session.
  for (const std::string& made :
       std::vector<std::string>{"conf/socket", "conf/proc", "conf/lock", "conf/db", "spool",
                                "conf/log/" + server->user_}) {
    fs::create_directories(folder / made);
  }
  std::ofstream(folder / "imapd.conf") << CyrusImapdConf(folder);
  for (const std::string& user : {server->user_, std::string(kCyrusAdmin)}) {
    const int status = RunToEnd({"saslpasswd2", "-p", "-c", "-f",
                                 (folder / "conf/sasldb2").string(), "-u", "localhost", user},
                                server->password_ + "\n", folder / "server.log");
    if (status != 0) {
      throw std::runtime_error(
          "saslpasswd2 failed (are the Cyrus packages installed? "
          "scripts/install-deps):\n" +
          server->Log());
    }
  }
  // Another program may take a free port before the server binds it, and Cyrus then runs on
  // without saying so: another pair of ports is tried.
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (server->LaunchCyrus()) return server;
  }
  throw std::runtime_error("Cyrus did not answer on any of the ports tried:\n" + server->Log());
}

bool TestServer::LaunchCyrus() {
  Stop();
  const fs::path& folder = folder_.Path();
  const int httpPort = FreePort();
  const int imapPort = FreePort();
  std::ofstream(folder / "cyrus.conf") << CyrusConf(folder / "imapd.conf", httpPort, imapPort);
  const std::string user = CyrusUser();
  if (::geteuid() == 0) GiveTo(folder, AccountOf(user));
  Launch({"cyrmaster", "-C", (folder / "imapd.conf").string(), "-M",
          (folder / "cyrus.conf").string(), "-p", (folder / "master.pid").string(), "-D"},
         true, ::geteuid() == 0 ? user : "");
  url_ = "http://127.0.0.1:" + std::to_string(httpPort) + "/";
  SetHome("dav/principals/user/" + user_ + "/", "dav/calendars/user/" + user_ + "/");

  // The user's calendars exist once its mailbox does (before, CalDAV answers a bare 500); the
  // mailbox is made over IMAP by the admin.
  const auto deadline = std::chrono::steady_clock::now() + kCyrusStartTime;
  bool mailboxMade = false;
  while (std::chrono::steady_clock::now() < deadline) {
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      throw std::runtime_error("Cyrus's master exited at its start:\n" + Log());
    }
    if (!mailboxMade) {
      ImapSession imap(imapPort);
      if (imap.Connected()) {
        // This server's admin password fails on another server that holds the port.
        if (!imap.Command("LOGIN " + std::string(kCyrusAdmin) + " \"" + password_ + "\"")) {
          return false;
        }
        // Made already when an earlier try of this server got as far.
        if (!imap.Command("CREATE user/" + user_) &&
            imap.LastAnswer().find("already exists") == std::string::npos) {
          throw std::runtime_error("Cyrus did not make the mailbox of " + user_ + ": " +
                                   imap.LastAnswer());
        }
        imap.Command("LOGOUT");
        mailboxMade = true;
      }
    } else {
      // Ready when this server takes this instance's own password.
      try {
        HttpOptions options;
        options.credentials = {user_, password_, "", false};
        HttpClient http(url_, options);
        const long status = http.Request("PROPFIND", homeUrl_, {{"Depth", "0"}}).status;
        if (status == 207) return true;
        if (status == 401) return false;
      } catch (const std::exception&) {
        // Not listening yet.
      }
    }
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

std::unique_ptr<TestServer> TestServer::Start(const ServerKind& kind) {
  const std::string name = kind.name;
  if (name == kRadicale.name) return StartRadicale();
  if (name == kXandikos.name) return StartXandikos();
  if (name == kCyrus.name) return StartCyrus();
  throw std::runtime_error("no test server named " + name);
}

void TestServer::SetHome(const std::string& principalPath, const std::string& homePath) {
  principalUrl_ = url_ + principalPath;
  homeUrl_ = url_ + homePath;
}

void TestServer::Stop() {
  if (pid_ <= 0) return;
  // A session of its own goes whole: the server and whatever it started.
  const pid_t target = ownSession_ ? -pid_ : pid_;
  ::kill(target, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  // Waited for but not reaped, so that its group cannot be another's when it is killed.
  const auto exited = [this] {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
           info.si_pid != 0;
  };
  while (!exited()) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(target, SIGKILL);
      break;
    }
    std::this_thread::sleep_for(20ms);
  }
  if (ownSession_) ::kill(-pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

TestServer::~TestServer() {
  Stop();
}

}  // namespace ferrymark::stores::caldav::testing
