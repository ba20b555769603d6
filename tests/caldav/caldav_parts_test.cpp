// The pieces under the network layer: URL forms, and where credentials come from.
#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <limits>
#include <map>
#include <queue>
#include <tuple>
#include <vector>

#include "ferrymark/platform/error.h"
#include "stores/caldav/http.h"
#include "stores/caldav/in_flight_limit.h"
#include "stores/caldav/url.h"
#include "temporary_folder.h"

namespace ferrymark::stores::caldav {
namespace {

TEST(CalDavUrls, HrefsResolveToOneDecodedFormAndEncodeBackForRequests) {
  struct Case {
    const char* base;
    const char* href;
    const char* resolved;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"http://h:1/a/b/", "/x%20y/", "http://h:1/x y/"},
           {"http://h:1/a/b/", "c.ics", "http://h:1/a/b/c.ics"},
           {"http://h:1/a/b/", "../c/./d.ics", "http://h:1/a/c/d.ics"},
           {"http://h:1/a/", "https://other/p%3Fq", "https://other/p?q"},
           {"http://h:1/a/", "/a/b%40c.ics?query#part", "http://h:1/a/b@c.ics"},
           {"http://alice@h:1/a/", "/a/x://y.ics", "http://h:1/a/x://y.ics"},
       }) {
    EXPECT_EQ(Resolve(c.base, c.href), c.resolved) << c.href;
    EXPECT_EQ(DecodedUrl(EncodedUrl(c.resolved)), c.resolved) << c.href;
  }
  EXPECT_EQ(EncodedUrl("http://h/a b/c?d#e:f%g@h.ics"), "http://h/a%20b/c%3Fd%23e%3Af%25g@h.ics");
}

TEST(CalDavUrls, UserInformationIsReadAndNeverShown) {
  EXPECT_EQ(UserOf("https://al%40ice@cal.example/dav/"), "al@ice");
  EXPECT_EQ(UserOf("https://cal.example/dav/"), "");
  EXPECT_EQ(ShownUrl("https://alice:secret@cal.example/dav/"), "https://cal.example/dav/");
  EXPECT_TRUE(HasPassword("https://alice:secret@cal.example/dav/"));
  EXPECT_FALSE(HasPassword("https://alice@cal.example:8443/dav/"));
}

TEST(CalDavUrls, OnlyAnItemDirectlyInsideTheCollectionOnItsServerIsAMember) {
  const std::string collection = "https://h:1/cal/tasks/";
  struct Case {
    const char* href;  // as a server lists it, resolved against the collection
    bool member;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"a.ics", true},
           {"/cal/tasks/a%20b.ics", true},
           {"HTTPS://H:1/cal/tasks/a.ics", true},
           {"../other/x.ics", false},
           {"/cal/%2e%2e/other/x.ics", false},
           {"/cal/tasks/..%2fother%2fx.ics", false},
           {"/cal/tasks/a%2fb.ics", false},
           {"/cal/tasks/", false},
           {"/cal/tasks/sub/a.ics", false},
           {"/cal/tasks/a%0d%0ab.ics", false},
           {"/cal/tasks/a%00.ics", false},
           {"http://h:1/cal/tasks/a.ics", false},
           {"https://h:2/cal/tasks/a.ics", false},
           {"https://other:1/cal/tasks/a.ics", false},
       }) {
    EXPECT_EQ(IsMemberOf(Resolve(collection, c.href), collection), c.member) << c.href;
  }
  EXPECT_FALSE(SameOrigin("https://h/", "http://h/")) << "never from https down to http";
}

TEST(CalDavUrls, MessagesShowControlCharactersAsCodes) {
  EXPECT_EQ(ShownUrl(std::string("http://h/a\r\nb\0c", 15)), "http://h/a%0D%0Ab%00c");
  EXPECT_EQ(ShownText("tab\there\x7F"), "tab%09here%7F");
}

TEST(CalDavHttp, OnlyAQuotedVisibleEntityTagIsOne) {
  for (const char* tag : {"\"1\"", "W/\"weak\"", "\"\"", "\"a-b_c:d\""}) {
    EXPECT_TRUE(IsEntityTag(tag)) << tag;
  }
  for (const char* tag : {"", "1", "\"1", "\"a b\"", "\"a\"b\"", "\"1\"\r\nX: y", "w/\"1\""}) {
    EXPECT_FALSE(IsEntityTag(tag)) << tag;
  }
}

CredentialSources Sources(std::map<std::string, std::string> environment, std::string user = "",
                          std::string command = "") {
  CredentialSources sources;
  sources.user = std::move(user);
  sources.passwordCommand = std::move(command);
  sources.environment = [environment](const char* name) -> std::optional<std::string> {
    const auto found = environment.find(name);
    if (found == environment.end()) return std::nullopt;
    return found->second;
  };
  return sources;
}

TEST(CalDavCredentials, ComeFromTheOptionTheUrlTheEnvironmentOrTheCommand) {
  const std::string url = "https://alice@cal.example/dav/";
  auto fromVariable = GatherCredentials(Sources({{"FERRYMARK_PASSWORD", "pw1"}}), url);
  EXPECT_EQ(fromVariable.user, "alice");
  EXPECT_EQ(fromVariable.password, "pw1");
  EXPECT_EQ(fromVariable.token, "");

  auto fromCommand = GatherCredentials(Sources({}, "bob", "printf 'pw2\\r\\nsecond line\\n'"), url);
  EXPECT_EQ(fromCommand.user, "bob");
  EXPECT_EQ(fromCommand.password, "pw2");

  auto withToken = GatherCredentials(Sources({{"FERRYMARK_TOKEN", "tok"}}), url);
  EXPECT_EQ(withToken.token, "tok");
  EXPECT_EQ(withToken.password, "");
}

// The documented order: the command, then FERRYMARK_PASSWORD when set and not empty, then the
// netrc entry for the URL's host and user (or its first for the host, whose login then counts).
TEST(CalDavCredentials, ComeInTheDocumentedOrder) {
  const ferrymark::testing::TemporaryFolder folder("ferrymark-netrc");
  const auto netrc = folder.Path() / "netrc";
  std::ofstream(netrc) << "machine other.example login alice password elsewhere\n"
                          "machine CAL.example login bob password bobs\n"
                          "macdef init\nmachine cal.example login alice password macro\n\n"
                          "machine cal.example\n  login alice\n  password alices\n";
  struct Case {
    const char* name;
    std::string url;
    std::map<std::string, std::string> environment;
    std::string command;
    const char* user;
    const char* password;
  } const cases[] = {
      {"the command beats the variable",
       "https://alice@cal.example/",
       {{"FERRYMARK_PASSWORD", "wrong"}},
       "echo right",
       "alice",
       "right"},
      {"the variable beats the netrc",
       "https://alice@cal.example/",
       {{"FERRYMARK_PASSWORD", "variable"}},
       "",
       "alice",
       "variable"},
      {"an empty variable is none",
       "https://alice@cal.example/",
       {{"FERRYMARK_PASSWORD", ""}},
       "",
       "alice",
       "alices"},
      {"the netrc entry of the URL's user",
       "https://alice@cal.example/",
       {},
       "",
       "alice",
       "alices"},
      {"the netrc entry of another user",
       "https://bob@cal.example:8443/dav/",
       {},
       "",
       "bob",
       "bobs"},
      {"no user: the host's first entry and its login",
       "https://cal.example/",
       {},
       "",
       "bob",
       "bobs"},
      {"a user the netrc does not know", "https://carol@cal.example/", {}, "", "carol", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CredentialSources sources = Sources(c.environment, "", c.command);
    sources.netrcFile = netrc;
    const Credentials credentials = GatherCredentials(sources, c.url);
    EXPECT_EQ(credentials.user, c.user);
    EXPECT_EQ(credentials.password, c.password);
  }
}

TEST(CalDavCredentials, FailuresSayWhatToFixAndShowNoSecret) {
  const auto description = [](const CredentialSources& sources, const std::string& url) {
    try {
      GatherCredentials(sources, url);
    } catch (const Error& error) {
      return error.Description();
    }
    return std::string("no failure");
  };
  const std::string failed =
      description(Sources({}, "", "echo hunter2; exit 3"), "https://cal.example/");
  EXPECT_NE(failed.find("--password-command"), std::string::npos) << failed;
  EXPECT_NE(failed.find("exit status 3"), std::string::npos) << failed;
  EXPECT_EQ(failed.find("hunter2"), std::string::npos) << failed;
  EXPECT_NE(description(Sources({}, "", "true"), "https://cal.example/").find("no password"),
            std::string::npos);
  const std::string inUrl = description(Sources({}), "https://alice:hunter2@cal.example/");
  EXPECT_NE(inUrl.find("FERRYMARK_PASSWORD"), std::string::npos) << inUrl;
  EXPECT_EQ(inUrl.find("hunter2"), std::string::npos) << inUrl;
}

// A server `roundTrip` away that serves `workers` requests at once, each in `service` seconds,
// the rest waiting in turn: what a batch of requests sent through an InFlightLimit costs over it.
// A server with a `backlog` takes no more connections than its workers and the backlog hold: a
// request that comes when they are full is dropped and comes again a second later, as a refused
// connection is tried again.
struct SimulatedServer {
  double roundTrip;
  std::size_t workers;
  double service;
  std::size_t backlog = std::numeric_limits<std::size_t>::max() / 2;
};

struct BatchOutcome {
  double seconds = 0;         // from the first request sent to the last answer
  std::size_t mostInFlight = 0;  // the most requests in flight at once
  std::size_t lastLimit = 0;
};

// A window that keeps the same number in flight whatever comes.
struct FixedLimit {
  std::size_t limit;
  std::size_t Limit() const { return limit; }
  void Answered(InFlightLimit::TimePoint, InFlightLimit::TimePoint) {}
};

template <typename Window>
BatchOutcome SendBatch(const SimulatedServer& server, Window& window, int requests) {
  using Seconds = std::chrono::duration<double>;
  const auto at = [](double seconds) {
    return InFlightLimit::TimePoint(
        std::chrono::duration_cast<InFlightLimit::TimePoint::duration>(Seconds(seconds)));
  };
  // Each event is (time, kind, sent): kind 0 a request reaching the server, 1 a service ending,
  // 2 an answer reaching the client.
  using Event = std::tuple<double, int, double>;
  std::priority_queue<Event, std::vector<Event>, std::greater<>> events;
  std::deque<double> waiting;  // the sending times of requests waiting at the server
  std::size_t inService = 0;
  std::size_t inFlight = 0;
  int unsent = requests;
  BatchOutcome outcome;
  double now = 0;
  const auto sendWhatFits = [&] {
    while (unsent > 0 && inFlight < window.Limit()) {
      --unsent;
      ++inFlight;
      events.emplace(now + server.roundTrip / 2, 0, now);
    }
    outcome.mostInFlight = std::max(outcome.mostInFlight, inFlight);
  };
  const auto serveWhatFits = [&] {
    while (inService < server.workers && !waiting.empty()) {
      ++inService;
      events.emplace(now + server.service, 1, waiting.front());
      waiting.pop_front();
    }
  };
  sendWhatFits();
  while (!events.empty()) {
    const auto [time, kind, sent] = events.top();
    events.pop();
    now = time;
    if (kind == 0) {
      if (inService + waiting.size() >= server.workers + server.backlog) {
        events.emplace(now + 1.0, 0, sent);
        continue;
      }
      waiting.push_back(sent);
      serveWhatFits();
    } else if (kind == 1) {
      --inService;
      events.emplace(now + server.roundTrip / 2, 2, sent);
      serveWhatFits();
    } else {
      --inFlight;
      window.Answered(at(sent), at(now));
      sendWhatFits();
    }
  }
  outcome.seconds = now;
  outcome.lastLimit = window.Limit();
  return outcome;
}

// The time of the batch with the best fixed number in flight, from 1 to `most`.
double FastestFixed(const SimulatedServer& server, int requests, std::size_t most) {
  double fastest = std::numeric_limits<double>::infinity();
  for (std::size_t fixed = 1; fixed <= most; ++fixed) {
    FixedLimit window{fixed};
    fastest = std::min(fastest, SendBatch(server, window, requests).seconds);
  }
  return fastest;
}

// Whatever the server, the window sends a batch nearly as fast as the best fixed number in
// flight would, and ends holding few more requests than keep the server busy.
TEST(CalDavInFlight, TheLimitKeepsTheServerBusyWithFewRequestsWaiting) {
  struct Case {
    const char* server;
    SimulatedServer simulated;
    std::size_t mostLimit;  // the most the limit may end at
  };
  const std::vector<Case> cases = {
      {"far, serves many at once", {0.100, 64, 0.005}, 32},
      // A round trip takes 144 ms, of which the server's 44.
      {"far, serialises its writes", {0.100, 1, 0.044}, 8},
      {"near, serialises its writes", {0.0002, 1, 0.020}, 4},
      {"far, two at once", {0.100, 2, 0.010}, 32},
      // Serves one at a time and keeps 12 more connections waiting; more are refused.
      {"far, few connections", {0.100, 1, 0.034, 12}, 13},
  };
  constexpr int kRequests = 2000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.server);
    InFlightLimit window(4, 32);
    const BatchOutcome outcome = SendBatch(c.simulated, window, kRequests);
    EXPECT_LE(outcome.seconds, 1.1 * FastestFixed(c.simulated, kRequests, 32));
    EXPECT_LE(outcome.lastLimit, c.mostLimit);
    EXPECT_LE(outcome.mostInFlight, 32u);
  }
}

TEST(CalDavInFlight, ABusyServerHalvesTheLimitForGood) {
  InFlightLimit window(4, 16);
  const SimulatedServer far{0.100, 64, 0.005};
  SendBatch(far, window, 500);
  ASSERT_EQ(window.Limit(), 16u);
  window.Busy(InFlightLimit::TimePoint{});
  EXPECT_EQ(window.Limit(), 8u);
  EXPECT_EQ(SendBatch(far, window, 500).mostInFlight, 8u);
  window.Busy(InFlightLimit::TimePoint{});
  window.Busy(InFlightLimit::TimePoint{});
  window.Busy(InFlightLimit::TimePoint{});
  window.Busy(InFlightLimit::TimePoint{});
  EXPECT_EQ(window.Limit(), 1u);
}

}  // namespace
}  // namespace ferrymark::stores::caldav
