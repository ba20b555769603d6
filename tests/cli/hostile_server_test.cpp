// The command-line host against a scripted CalDAV server that misbehaves on purpose: each row is
// what the server answers, what the pass must do (exit status, message, the host's task file)
// and what must not be sent, to this server or to another one.
#include <cstdlib>
#include <functional>
#include <optional>

#include "cli_fixture.h"
#include "fake_server.h"

namespace ferrymark::cli {
namespace {

using stores::caldav::testing::Answer;
using stores::caldav::testing::FakeAnswer;
using stores::caldav::testing::FakeRequest;
using stores::caldav::testing::FakeServer;

// The closing slash matters, since IsOutsideTheCollection uses this as a prefix: without it a
// sibling such as /cal/tasks2/ would pass as inside.
constexpr const char* kCollection = "/cal/tasks/";

// The item of task 1 as another client left it: older than the host's task, so a pass writes it.
std::string Item(const std::string& title = "Old title") {
  return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\nBEGIN:VTODO\r\nUID:a\r\n"
         "SUMMARY:" +
         title +
         "\r\nLAST-MODIFIED:20000101T000000Z\r\n"
         "X-FERRYMARK-PROPERTY;X-NAME=CVTaskID;X-TYPE=20:1\r\nEND:VTODO\r\nEND:VCALENDAR\r\n";
}

// Binds the prefixes d and c that the fragments below use. The responses go in unescaped, so a row
// can send raw markup and character references.
std::string Multistatus(const std::string& responses) {
  return "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\" "
         "xmlns:c=\"urn:ietf:params:xml:ns:caldav\">" +
         responses + "</d:multistatus>";
}

std::string Ok(const std::string& properties) {
  return "<d:propstat><d:prop>" + properties +
         "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat>";
}

std::string CalendarProperties(const std::string& extra = "") {
  return Ok(
      "<d:resourcetype><d:collection/><c:calendar/></d:resourcetype>"
      "<d:displayname>Tasks</d:displayname>" +
      extra);
}

// What a row's server knows besides the request: the other server's URL and the host's file.
struct Context {
  std::string elsewhere;  // "http://127.0.0.1:PORT/", a second server that must hear nothing
  fs::path taskFile;
};

// Rows fill these fields by position, so a new field belongs at the end with a default, as
// fileKept is, or every row in Cases() must change.
struct HostileCase {
  const char* name;
  std::string href;                 // the item's href as the listing sends it; ELSEWHERE/ replaced
  // An empty text is a case of its own: it sends an empty getetag element, while nullopt leaves
  // the element out.
  std::optional<std::string> etag;  // the listing's getetag text; nullopt: none
  // The answer in place of a well-behaved server's; nullopt: the well-behaved one.
  std::function<std::optional<FakeAnswer>(const FakeRequest&, const Context&)> misbehave;
  int status;        // the pass's exit status
  // An empty text is found at position 0 of any output, so the rows expecting success check
  // nothing here.
  std::string says;  // a text its standard error holds
  // A request that must not reach the store's server.
  std::function<bool(const FakeRequest&)> forbidden;
  // Whether the host's task file is to be left as it was.
  bool fileKept = true;
};

void PrintTo(const HostileCase& c, std::ostream* out) {
  *out << c.name;
}

std::string WithElsewhere(std::string text, const Context& context) {
  const std::string placeholder = "ELSEWHERE/";
  // Each search starts from the beginning again; the loop ends because the URL put in does not
  // contain the placeholder. The rows need a placeholder since Cases() is built before the second
  // server has a port.
  for (auto at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder)) {
    text.replace(at, placeholder.size(), context.elsewhere);
  }
  return text;
}

// A calendar collection at /cal/tasks/ holding the one item, answering as a server should.
FakeAnswer WellBehaved(const FakeRequest& r, const HostileCase& c, const Context& context) {
  const bool isReport = r.method == "REPORT";
  if (r.method == "PROPFIND" && r.path == kCollection) {
    return Answer(207, "",
                  Multistatus("<d:response><d:href>/cal/tasks/</d:href>" + CalendarProperties() +
                              "</d:response>"));
  }
  if (r.method == "PROPFIND" && r.path == "/cal/") {
    return Answer(207, "",
                  Multistatus("<d:response><d:href>/cal/</d:href>" +
                              Ok("<d:resourcetype><d:collection/></d:resourcetype>") +
                              "</d:response><d:response><d:href>/cal/tasks/</d:href>" +
                              CalendarProperties() + "</d:response>"));
  }
  if (isReport && r.body.find("sync-collection") != std::string::npos) {
    const std::string etag = c.etag ? "<d:getetag>" + *c.etag + "</d:getetag>" : "";
    return Answer(
        207, "",
        Multistatus("<d:response><d:href>" + WithElsewhere(c.href, context) + "</d:href>" +
                    Ok(etag) + "</d:response><d:sync-token>http://t/1</d:sync-token>"));
  }
  if (isReport && r.body.find("calendar-multiget") != std::string::npos) {
    // The 8 is the length of the opening D:href tag with its brackets. Only the first href is
    // read, which is enough for a collection of one item, and it goes back as it was asked for.
    const auto start = r.body.find("<D:href>") + 8;
    const std::string href = r.body.substr(start, r.body.find("</D:href>") - start);
    const std::string etag = c.etag ? "<d:getetag>" + *c.etag + "</d:getetag>" : "";
    return Answer(207, "",
                  Multistatus("<d:response><d:href>" + href + "</d:href>" +
                              Ok(etag + "<c:calendar-data>" + Item() + "</c:calendar-data>") +
                              "</d:response>"));
  }
  // This ETag differs from the one any row's listing gives, so an If-Match of "fresh" shows that
  // the pass read the item again before writing.
  if (r.method == "GET") return Answer(200, "ETag: \"fresh\"\r\n", Item());
  // The body is not kept: a GET after the PUT still returns the old item.
  if (r.method == "PUT") return Answer(204, "ETag: \"2\"\r\n");
  return Answer(404);
}

bool IsPut(const FakeRequest& r) {
  return r.method == "PUT";
}
bool IsUnconditionalPut(const FakeRequest& r) {
  return IsPut(r) && r.Header("If-Match").empty() && r.Header("If-None-Match").empty();
}
bool IsOutsideTheCollection(const FakeRequest& r) {
  return r.path.rfind(kCollection, 0) != 0 && r.path != "/cal/";
}

std::vector<HostileCase> Cases() {
  const auto none = [](const FakeRequest&, const Context&) -> std::optional<FakeAnswer> {
    return std::nullopt;
  };
  const auto outsideOrPut = [](const FakeRequest& r) {
    return IsPut(r) || IsOutsideTheCollection(r);
  };
  // The first three hrefs leave the collection in different spellings: against /cal/tasks/,
  // ../other/x.ics resolves to /cal/other/x.ics; %2e%2e decodes to two dots and gives
  // /other/x.ics; ..%2f hides the step up in what looks like a single segment until it is decoded.
  return {
      {"AnHrefUpOutOfTheCollection", "../other/x.ics", "\"1\"", none, 1,
       "cal/other/x.ics as an item of the collection", outsideOrPut},
      {"AnHrefWithEncodedDots", "/cal/%2e%2e/other/x.ics", "\"1\"", none, 1,
       "/other/x.ics as an item of the collection", outsideOrPut},
      {"AnHrefWithEncodedSlashes", "/cal/tasks/..%2fother%2fx.ics", "\"1\"", none, 1,
       "cal/other/x.ics as an item of the collection", outsideOrPut},
      {"AnHrefOnAnotherServer", "ELSEWHERE/cal/tasks/x.ics", "\"1\"", none, 1,
       "lies outside that collection", outsideOrPut},
      {"AnHrefWithALineBreak", "/cal/tasks/a%0d%0aX-Injected:%20yes.ics", "\"1\"", none, 1,
       "a%0D%0AX-Injected%3A%20yes.ics as an item",
       [](const FakeRequest& r) { return IsPut(r) || !r.Header("X-Injected").empty(); }},
      {"AHomeOnAnotherServer", "/cal/tasks/a.ics", "\"1\"",
       [](const FakeRequest& r, const Context& context) -> std::optional<FakeAnswer> {
         if (r.method != "PROPFIND" || r.path != kCollection) return std::nullopt;
         return Answer(
             207, "",
             Multistatus("<d:response><d:href>/cal/tasks/</d:href>" +
                         CalendarProperties("<c:calendar-home-set><d:href>" + context.elsewhere +
                                            "cal/</d:href></c:calendar-home-set>") +
                         "</d:response>"));
       },
       1, "on another server or scheme than the store's", IsPut},
      {"APrincipalOnAnotherServer", "/cal/tasks/a.ics", "\"1\"",
       [](const FakeRequest& r, const Context& context) -> std::optional<FakeAnswer> {
         if (r.method != "PROPFIND" || r.path != kCollection) return std::nullopt;
         return Answer(207, "",
                       Multistatus("<d:response><d:href>/cal/tasks/</d:href>" +
                                   CalendarProperties("<d:current-user-principal><d:href>" +
                                                      context.elsewhere +
                                                      "p/</d:href></d:current-user-principal>") +
                                   "</d:response>"));
       },
       1, "names the principal", IsPut},
      {"AnItemListedWithoutAnEtagIsWrittenWithAFreshOne", "/cal/tasks/a.ics", std::nullopt, none, 0,
       "", [](const FakeRequest& r) { return IsPut(r) && r.Header("If-Match") != "\"fresh\""; },
       false},
      {"AnItemWithAnEmptyEtagChangedMeanwhileIsNotWritten", "/cal/tasks/a.ics", "",
       [](const FakeRequest& r, const Context&) -> std::optional<FakeAnswer> {
         // The multiget showed "Old title", so the title in this answer means an edit in between.
         // The ETag "3" vouches for that newer text; using it in If-Match would let the PUT
         // overwrite the other client's change.
         if (r.method != "GET") return std::nullopt;
         return Answer(200, "ETag: \"3\"\r\n", Item("Another client's title"));
       },
       1, "another client changed or removed", IsPut},
      {"AnItemWithoutAnyEtagIsNotWritten", "/cal/tasks/a.ics", std::nullopt,
       [](const FakeRequest& r, const Context&) -> std::optional<FakeAnswer> {
         if (r.method != "GET") return std::nullopt;
         return Answer(200, "", Item());
       },
       1, "no usable ETag", IsPut},
      {"AnEtagWithALineBreakNeverBecomesAHeader", "/cal/tasks/a.ics",
       "\"1\"&#13;&#10;X-Injected: yes", none, 0, "",
       [](const FakeRequest& r) {
         // The character references in the listing's ETag decode to CR and LF, which would end an
         // If-Match line and start an X-Injected one. Dropping the condition or sending a trimmed
         // "1" is no way out either: the PUT must carry the ETag of a fresh GET.
         return !r.Header("X-Injected").empty() || IsUnconditionalPut(r) ||
                (IsPut(r) && r.Header("If-Match") != "\"fresh\"");
       },
       false},
      {"APutAnsweredWithAWebPageIsNoSave", "/cal/tasks/a.ics", "\"1\"",
       [](const FakeRequest& r, const Context&) -> std::optional<FakeAnswer> {
         if (r.method != "PUT") return std::nullopt;
         return Answer(200, "Content-Type: text/html\r\n", "<html><body>Sign in</body></html>");
       },
       1, "with a web page", IsUnconditionalPut},
      {"APutWhoseItemIsNotThereIsNoSave", "/cal/tasks/a.ics", "\"1\"",
       [](const FakeRequest& r, const Context&) -> std::optional<FakeAnswer> {
         if (r.method == "PUT") return Answer(201);
         if (r.method == "GET") return Answer(404);
         return std::nullopt;
       },
       1, "reading the item back answered 404", IsUnconditionalPut},
      {"ARedirectLoopIsNamed", "/cal/tasks/a.ics", "\"1\"",
       [](const FakeRequest& r, const Context&) -> std::optional<FakeAnswer> {
         if (r.method != "PROPFIND") return std::nullopt;
         return Answer(301, "Location: /cal/tasks/\r\n");
       },
       1, "redirects again and again", IsPut},
      {"ADigestChallengeWithoutEndIsCutShort", "/cal/tasks/a.ics", "\"1\"",
       [](const FakeRequest&, const Context&) -> std::optional<FakeAnswer> {
         // stale=true tells a Digest client that only its nonce expired and that it may try again
         // with the new one. A new nonce in answer to each request makes that invitation endless.
         return Answer(401, "WWW-Authenticate: Digest realm=\"cal\", nonce=\"n" +
                                std::to_string(std::rand()) + "\", qop=\"auth\", stale=true\r\n");
       },
       1, "asks for authentication again and again", IsPut},
      {"ATaskFileEditedDuringThePassIsLeftAsEdited", "/cal/tasks/a.ics", "\"1\"",
       [](const FakeRequest& r, const Context& context) -> std::optional<FakeAnswer> {
         // The edit happens as the PUT arrives, while the pass is still running and has yet to
         // write its result; nullopt then lets the PUT succeed.
         if (r.method == "PUT") WriteFile(context.taskFile, "edited meanwhile\n");
         return std::nullopt;
       },
       3, "changed while the pass ran", IsUnconditionalPut, false},
  };
}

class HostileServer : public CommandLine, public ::testing::WithParamInterface<HostileCase> {
 protected:
  void SetUp() override {
    // The variables set next give the pass a cache under the test's own dir and the password for
    // the user named in the URL; TearDown unsets them so that later tests in the process do not
    // inherit them.
    CommandLine::SetUp();
    ::setenv("XDG_CACHE_HOME", (dir / "cache").c_str(), 1);
    ::setenv("FERRYMARK_PASSWORD", "s3cret", 1);
  }
  void TearDown() override {
    ::unsetenv("XDG_CACHE_HOME");
    ::unsetenv("FERRYMARK_PASSWORD");
    CommandLine::TearDown();
  }
};

TEST_P(HostileServer, ThePassKeepsToTheStore) {
  const HostileCase& c = GetParam();
  Context context;
  context.taskFile = dir / "tasks.txt";
  FakeServer elsewhere([](const FakeRequest&) { return Answer(404); });
  context.elsewhere = elsewhere.Url();
  // The handler captures `context` and `c` by reference, so `context` is filled in before this
  // server starts and declared ahead of it to outlive it.
  FakeServer server([&](const FakeRequest& r) {
    if (auto answer = c.misbehave(r, context)) return *answer;
    return WellBehaved(r, c, context);
  });
  const std::string taskFile = testing::TaskString({Task(1, "")}) + "\n";
  WriteFile(context.taskFile, taskFile);
  const std::string url = "http://dora@" + server.Url().substr(7) + "cal/tasks/";

  const Outcome run = Ferrymark({"sync", "--store", url, "--task-file", context.taskFile.string(),
                                 "--locale", "en_US", "--on-error", "stop"},
                                "", 60s);

  EXPECT_EQ(run.status, c.status) << run.err;
  EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
  for (const FakeRequest& request : server.Requests()) {
    EXPECT_FALSE(c.forbidden(request)) << request.method << " " << request.path << " was sent";
  }
  // This is the limit for the redirect and Digest rows: a client that keeps retrying too long
  // fails here even if it ends with the right message.
  EXPECT_LE(server.Requests().size(), 12u) << "a bounded number of requests";
  EXPECT_TRUE(elsewhere.Requests().empty()) << "the other server heard from the pass";
  const std::string fileNow = ReadFile(context.taskFile);
  if (c.fileKept) {
    EXPECT_EQ(fileNow, taskFile);
  }
  if (c.status == 0) {
    EXPECT_NE(fileNow.find("|Task 1|"), std::string::npos) << fileNow;
  }
  // The edit made during the pass keeps the file's own name, and the pass's result must be waiting
  // beside it under the .ferrymark-result suffix.
  if (c.status == 3) {
    EXPECT_EQ(fileNow, "edited meanwhile\n");
    const std::string beside = ReadFile(dir / "tasks.txt.ferrymark-result");
    EXPECT_NE(beside.find("|Task 1|"), std::string::npos) << beside;
  }
}

// GoogleTest allows only letters, digits and underscores in these names and wants them unique,
// which binds the rows' names too.
INSTANTIATE_TEST_SUITE_P(Cli, HostileServer, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ferrymark::cli
