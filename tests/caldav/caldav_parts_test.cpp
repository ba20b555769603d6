// The pieces under the network layer: URL forms, and where credentials come from.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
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

// The limits a window goes through over a server whose answers come at rate(limit) a second.
std::vector<std::size_t> LimitsOver(InFlightLimit& window, InFlightLimit::TimePoint& now,
                                    const std::function<double(std::size_t)>& rate, int answers) {
  std::vector<std::size_t> limits{window.Limit()};
  for (int answer = 0; answer < answers; ++answer) {
    now += std::chrono::microseconds(static_cast<long>(1e6 / rate(window.Limit())));
    window.Answered(now);
    if (window.Limit() != limits.back()) limits.push_back(window.Limit());
  }
  return limits;
}

// The window follows what the server does with more requests at once, whatever it is.
TEST(CalDavInFlight, TheLimitGrowsOnlyWhileMoreAtOnceAnswersFaster) {
  struct Case {
    const char* server;
    std::function<double(std::size_t)> rate;
    std::vector<std::size_t> limits;
  };
  const std::vector<Case> cases = {
      {"answers in proportion", [](std::size_t limit) { return 10.0 * limit; }, {4, 8, 16}},
      {"serialises its writes", [](std::size_t) { return 50.0; }, {4, 8, 4}},
      {"slows down past 8",
       [](std::size_t limit) { return limit <= 8 ? 10.0 * limit : 20.0; },
       {4, 8, 16, 8}},
      {"slower with any more", [](std::size_t limit) { return 100.0 / limit; }, {4, 8, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.server);
    InFlightLimit::TimePoint now{};
    InFlightLimit window(4, 16, now);
    EXPECT_EQ(LimitsOver(window, now, c.rate, 2000), c.limits);
  }
}

TEST(CalDavInFlight, ABusyServerHalvesTheLimitForGood) {
  InFlightLimit::TimePoint now{};
  InFlightLimit window(4, 16, now);
  const auto proportional = [](std::size_t limit) { return 10.0 * limit; };
  LimitsOver(window, now, proportional, 500);
  ASSERT_EQ(window.Limit(), 16u);
  window.Busy(now);
  EXPECT_EQ(window.Limit(), 8u);
  EXPECT_EQ(LimitsOver(window, now, proportional, 500), std::vector<std::size_t>{8});
  window.Busy(now);
  window.Busy(now);
  window.Busy(now);
  window.Busy(now);
  EXPECT_EQ(window.Limit(), 1u);
}

}  // namespace
}  // namespace ferrymark::stores::caldav
