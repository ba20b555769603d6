#include "test_servers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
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

}  // namespace

void TestServer::Launch(const std::vector<std::string>& arguments) {
  const fs::path log = folder_.Path() / "server.log";
  const pid_t parent = ::getpid();
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // The server ends with the test program, however that ends.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) ::_exit(1);
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(out, 1);
    ::dup2(out, 2);
    std::vector<char*> argv;
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
}

std::string TestServer::Log() const {
  std::ifstream in(folder_.Path() / "server.log");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::unique_ptr<TestServer> TestServer::StartRadicale(const std::string& user,
                                                      const std::string& password) {
  std::unique_ptr<TestServer> server(new TestServer());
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

std::unique_ptr<TestServer> TestServer::Start(const ServerKind& kind) {
  return std::string(kind.name) == kRadicale.name ? StartRadicale() : StartXandikos();
}

TestServer::~TestServer() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (::waitpid(pid_, nullptr, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        break;
      }
      std::this_thread::sleep_for(20ms);
    }
  }
}

}  // namespace ferrymark::stores::caldav::testing
