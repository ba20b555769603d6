// What real servers do not do, from a scripted server: answers without ETags, inner failures,
// weak ETags, duplicate and missing hrefs, refusals, broken and slow connections.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <mutex>

#include "fake_server.h"
#include "ferrymark/platform/error.h"
#include "stores/caldav/collection.h"
#include "stores/caldav/discovery.h"
#include "test_servers.h"

namespace ferrymark::stores::caldav {
namespace {

using namespace std::chrono_literals;
using testing::Answer;
using testing::FakeAnswer;
using testing::FakeRequest;
using testing::FakeServer;

// The path by which scripted answers name the collection; Outcome joins it to the server's
// address.
constexpr const char* kCollection = "/cal/tasks/";

// The smallest calendar text the cases need, with the UID as its one variable part.
std::string Todo(const std::string& uid) {
  return "BEGIN:VCALENDAR\nVERSION:2.0\nBEGIN:VTODO\nUID:" + uid + "\nEND:VTODO\nEND:VCALENDAR\n";
}

// A multistatus with prefixes of its own, as a server may choose them.
std::string Multistatus(const std::string& responses, const std::string& token = "") {
  // Binds x to the DAV namespace and cal to the CalDAV one. The fragments built by the helpers
  // below use both prefixes without declaring them, so they are valid only inside this wrapper. An
  // empty token leaves out the sync-token element.
  return "<?xml version=\"1.0\"?><x:multistatus xmlns:x=\"DAV:\" "
         "xmlns:cal=\"urn:ietf:params:xml:ns:caldav\">" +
         responses + (token.empty() ? "" : "<x:sync-token>" + token + "</x:sync-token>") +
         "</x:multistatus>";
}

// One entry of a listing: an href with its ETag and no calendar data. The ETag's quotes need no
// escaping in element text.
std::string Listed(const std::string& name, const std::string& etag) {
  return "<x:response><x:href>" + std::string(kCollection) + name +
         "</x:href><x:propstat><x:prop><x:getetag>" + etag +
         "</x:getetag></x:prop><x:status>HTTP/1.1 200 OK</x:status></x:propstat></x:response>";
}

// One entry of a multiget answer, which carries the calendar text too. The item's name doubles as
// its UID.
std::string WithData(const std::string& name, const std::string& etag) {
  return "<x:response><x:href>" + std::string(kCollection) + name +
         "</x:href><x:propstat><x:prop><x:getetag>" + etag + "</x:getetag><cal:calendar-data>" +
         Todo(name) +
         "</cal:calendar-data></x:prop><x:status>HTTP/1.1 200 OK</x:status></x:propstat>"
         "</x:response>";
}

// Sync and multiget queries are both REPORT requests, so the scripts tell them apart by the
// element named in the body.
bool IsSync(const FakeRequest& request) {
  return request.method == "REPORT" && request.body.find("sync-collection") != std::string::npos;
}
bool IsMultiget(const FakeRequest& request) {
  return request.method == "REPORT" && request.body.find("calendar-multiget") != std::string::npos;
}

// Writes the items as name@etag in the order given, so that a comparison covers the order as well.
// An item /cal/tasks/a.ics with ETag "2" becomes a.ics@"2".
std::string Names(const std::vector<FetchedItem>& items) {
  std::string out;
  for (const auto& item : items) {
    out += (out.empty() ? "" : " ") + item.href.substr(item.href.rfind('/') + 1) + "@" + item.etag;
  }
  return out;
}

// One row of the table: a scripted server, an operation on a collection, and what must come of it.
// Rows are filled by position and many stop after expected, so a new field belongs at the end with
// a default value.
struct FakeCase {
  const char* name;
  FakeServer::Script script;
  // The operation; what it returns, or what it throws, is compared with `expected`.
  std::function<std::string(Collection&)> run;
  // A failure's text is compared only as far as it is written here, a plain result in full.
  std::string expected;  // the result; "changed: TEXT" or "error: TEXT" for a failure saying TEXT
  std::chrono::milliseconds timeout = 10s;
  std::size_t mostAnswerBytes = kMostAnswerBytes;
  // Requests the server may receive at most; the bound cases' cost.
  std::size_t mostRequests = 20;
  std::size_t mostItemBytes = kMostItemBytes;
};

// Keeps failure messages to the case's name; the two functions have no readable form.
void PrintTo(const FakeCase& c, std::ostream* out) {
  *out << c.name;
}

// Runs the case's operation against the server and turns a result or an exception into one string,
// so that the test can compare both alike. An exception of another type passes through and fails
// the test.
std::string Outcome(const FakeCase& c, FakeServer& server) {
  HttpOptions options;
  options.timeout = c.timeout;
  options.mostAnswerBytes = c.mostAnswerBytes;
  // Keeps a .netrc of whoever runs the tests from adding credentials to the requests.
  options.credentials.useNetrc = false;
  HttpClient http(server.Url(), options);
  CollectionOptions collectionOptions;
  collectionOptions.mostItemBytes = c.mostItemBytes;
  // The server's URL already ends in a slash, so the leading one of kCollection is cut off.
  Collection collection(http, server.Url() + std::string(kCollection).substr(1), collectionOptions);
  try {
    return c.run(collection);
  } catch (const ChangedOnServer& changed) {
    return "changed: " + changed.Description();
  } catch (const Error& error) {
    return "error: " + error.Description();
  }
}

// The table is built before a case's server runs, when its port cannot be known yet.
const std::string kNew = "http://127.0.0.1/";  // replaced by the server's own URL in the runs

// Scripts answer by the kind of request, since one operation may send several. A Load asks for a
// sync report first, or lists by PROPFIND if that is refused; then it fetches the data by
// multiget, and by single GETs what the multiget left out. A Put may read the item back for its
// ETag.
std::vector<FakeCase> Cases() {
  return {
      {"PutAnsweredWithoutEtagReadsItBack",
       [](const FakeRequest& r) {
         // The 201 carries no ETag, so Put has to ask for the item afterwards; the answer to that
         // second request holds the value expected.
         if (r.method == "PUT") return Answer(201);
         return Answer(200, "ETag: \"read-back\"\r\n", Todo("a"));
       },
       [](Collection& c) { return c.Put(c.Url() + "a.ics", Todo("a"), std::nullopt); },
       "\"read-back\""},
      {"PutWithAnInner412IsAChangeOnTheServer",
       [](const FakeRequest&) {
         // The outer 207 looks like success; the refusal stands only in the inner status. The
         // expected "changed: " is a bare prefix, so the case checks the kind of failure and not
         // its wording.
         return Answer(207, "",
                       Multistatus("<x:response><x:href>/cal/tasks/a.ics</x:href>"
                                   "<x:status>HTTP/1.1 412 Precondition Failed"
                                   "</x:status></x:response>"));
       },
       [](Collection& c) { return c.Put(c.Url() + "a.ics", Todo("a"), "\"1\""); }, "changed: "},
      {"PutWithAnInner403FailsWithItsStatus",
       [](const FakeRequest&) {
         // Same shape as the case before, but a 403 is no conflict, so it must come out as an
         // error of the PUT.
         return Answer(207, "",
                       Multistatus("<x:response><x:href>/cal/tasks/a.ics</x:href>"
                                   "<x:status>HTTP/1.1 403 Forbidden</x:status>"
                                   "</x:response>"));
       },
       [](Collection& c) { return c.Put(c.Url() + "a.ics", Todo("a"), "\"1\""); }, "error: PUT "},
      {"WeakEtagsGoBackExactlyAsReceived",
       [](const FakeRequest& r) {
         // The prefix W/ and the quotes are part of the value. Only an If-Match equal to the
         // listed text gets the 204; a client that tidied it would run into the 412 at the end.
         if (IsSync(r)) return Answer(207, "", Multistatus(Listed("a.ics", "W/\"weak-1\""), "t1"));
         if (IsMultiget(r)) return Answer(207, "", Multistatus(WithData("a.ics", "W/\"weak-1\"")));
         if (r.method == "PUT" && r.Header("If-Match") == "W/\"weak-1\"") {
           return Answer(204, "ETag: W/\"weak-2\"\r\n");
         }
         return Answer(412);
       },
       [](Collection& c) {
         // The item is loaded first so that Put sends the ETag the client itself kept, not one
         // written out in the test.
         const auto items = c.Load();
         return Names(items) + " " + c.Put(items.at(0).href, Todo("a"), items.at(0).etag);
       },
       "a.ics@W/\"weak-1\" W/\"weak-2\""},
      {"AnHrefListedTwiceCountsOnce",
       [](const FakeRequest& r) {
         if (IsSync(r)) {
           // The listing gives a.ics with "1" and, after b.ics, again with "2". The result must
           // hold it once, in its first place, with "2".
           return Answer(207, "",
                         Multistatus(Listed("a.ics", "\"1\"") + Listed("b.ics", "\"1\"") +
                                         Listed("a.ics", "\"2\""),
                                     "t1"));
         }
         return Answer(207, "",
                       Multistatus(WithData("a.ics", "\"2\"") + WithData("b.ics", "\"1\"")));
       },
       [](Collection& c) { return Names(c.Load()); }, "a.ics@\"2\" b.ics@\"1\""},
      {"AShortMultigetAnswerIsCompletedOneByOne",
       [](const FakeRequest& r) {
         if (IsSync(r)) {
           // Three items are listed and the multiget returns one. The client then asks for the
           // other two singly: b.ics arrives, and c.ics answers 404 and is left out without
           // failing the Load.
           return Answer(207, "",
                         Multistatus(Listed("a.ics", "\"1\"") + Listed("b.ics", "\"1\"") +
                                         Listed("c.ics", "\"1\""),
                                     "t1"));
         }
         if (IsMultiget(r)) return Answer(207, "", Multistatus(WithData("a.ics", "\"1\"")));
         if (r.method == "GET" && r.path == "/cal/tasks/b.ics") {
           return Answer(200, "ETag: \"1\"\r\n", Todo("b.ics"));
         }
         return Answer(404);  // c.ics went meanwhile
       },
       [](Collection& c) { return Names(c.Load()); }, "a.ics@\"1\" b.ics@\"1\""},
      {"NoSyncReportListsByPropfind",
       [](const FakeRequest& r) {
         // Refusing the sync report is not an error for the client; it has to fall back to
         // PROPFIND.
         if (IsSync(r)) return Answer(403);
         if (r.method == "PROPFIND") {
           // A PROPFIND lists the collection itself beside its members. That first entry is a
           // collection without an ETag and must not turn into an item.
           return Answer(207, "",
                         Multistatus("<x:response><x:href>/cal/tasks/</x:href><x:propstat><x:prop>"
                                     "<x:resourcetype><x:collection/><cal:calendar/>"
                                     "</x:resourcetype></x:prop><x:status>HTTP/1.1 200 OK"
                                     "</x:status></x:propstat></x:response>" +
                                     Listed("a.ics", "\"1\"")));
         }
         return Answer(207, "", Multistatus(WithData("a.ics", "\"1\"")));
       },
       [](Collection& c) { return Names(c.Load()); }, "a.ics@\"1\""},
      {"ACollectionRefusingTheComponentSaysSo",
       [](const FakeRequest&) {
         // A bare 403 could mean many things; the element inside the error body is what lets the
         // message name the cause and the options that help.
         return Answer(403, "Content-Type: application/xml\r\n",
                       "<?xml version=\"1.0\"?><d:error xmlns:d=\"DAV:\" "
                       "xmlns:c=\"urn:ietf:params:xml:ns:caldav\"><c:supported-calendar-component/>"
                       "</d:error>");
       },
       [](Collection& c) { return c.Put(c.Url() + "a.ics", Todo("a"), std::nullopt); },
       "error: PUT " + kNew +
           "cal/tasks/a.ics: the collection does not take this kind of item "
           "(403 supported-calendar-component); choose a collection that takes it with --task-list "
           "or "
           "--calendar."},
      {"AMalformedMultistatusIsNamed",
       [](const FakeRequest&) {
         // The text ends inside a tag, so there is no complete document to parse, although the
         // status says 207.
         return Answer(207, "", "<x:multistatus xmlns:x=\"DAV:\"><x:respo");
       },
       [](Collection& c) { return Names(c.Load()); },
       "error: The server's answer from " + kNew +
           "cal/tasks/ is not a readable WebDAV "
           "multistatus"},
      {"AnAnswerWithEntitiesIsRefusedUnread",
       [](const FakeRequest&) {
         // A few hundred bytes that would expand to gigabytes.
         std::string entities = "<!DOCTYPE x [<!ENTITY a \"aaaaaaaaaa\">";
         // Each entity holds ten references to the one before: a stands for 10 characters, b for
         // 100, and j, the tenth, for 10 to the power of 10. The declaration alone has to be
         // reason enough to refuse, before anything is expanded.
         std::string previous = "a";
         for (char n = 'b'; n <= 'j'; ++n) {
           std::string value;
           for (int i = 0; i < 10; ++i) value += "&" + previous + ";";
           entities += "<!ENTITY " + std::string(1, n) + " \"" + value + "\">";
           previous = std::string(1, n);
         }
         entities += "]>";
         return Answer(207, "",
                       "<?xml version=\"1.0\"?>" + entities +
                           "<x:multistatus xmlns:x=\"DAV:\"><x:response><x:href>&j;</x:href>"
                           "</x:response></x:multistatus>");
       },
       [](Collection& c) { return Names(c.Load()); },
       "error: The server's answer from " + kNew +
           "cal/tasks/ is not a readable WebDAV multistatus: it holds a document type or entity "
           "declaration"},
      {"AnElementWithAttributesWithoutEndIsRefused",
       [](const FakeRequest&) {
         std::string attributes;
         // The names a0 to a199999 all differ, because a repeated attribute would be malformed XML
         // and could be refused for that reason instead of for the count.
         for (int i = 0; i < 200000; ++i) attributes += " a" + std::to_string(i) + "=\"\"";
         return Answer(207, "", "<x:multistatus xmlns:x=\"DAV:\"" + attributes + "/>");
       },
       [](Collection& c) { return Names(c.Load()); },
       "error: The server's answer from " + kNew +
           "cal/tasks/ is not a readable WebDAV multistatus: an element has more than 256 "
           "attributes"},
      {"AnAnswerWithoutEndIsCutWhileItStreams",
       [](const FakeRequest&) {
         // No length: read until the server closes, which it does only after 8 MiB.
         FakeAnswer answer = Answer(207);
         // The limit in this case is 1 << 20 bytes, 1 MiB, so the client has to stop after about
         // an eighth of the body.
         answer.raw =
             "HTTP/1.1 207 Multi-Status\r\nConnection: close\r\n\r\n" + std::string(8 << 20, ' ');
         return answer;
       },
       [](Collection& c) { return Names(c.Load()); },
       "error: REPORT " + kNew +
           "cal/tasks/: the server's answer is larger than the 1 MiB an answer may have",
       10s, std::size_t{1} << 20},
      {"AnAnswerOfAStatedLengthPastTheLimitIsNotRead",
       [](const FakeRequest&) { return Answer(207, "", std::string(2 << 20, ' ')); },
       [](Collection& c) { return Names(c.Load()); },
       "error: REPORT " + kNew +
           "cal/tasks/: the server's answer is larger than the 1 MiB an answer may have",
       10s, std::size_t{1} << 20},
      {"AnEmptyEtagIsNeverSentAsACondition", [](const FakeRequest&) { return Answer(204); },
       [](Collection& c) { return c.Put(c.Url() + "a.ics", Todo("a"), ""); },
       "error: PUT " + kNew + "cal/tasks/a.ics: the server gives the item no usable ETag", 10s,
       kMostAnswerBytes, 0},
      {"ADeleteWithoutAnEtagIsNotSent", [](const FakeRequest&) { return Answer(204); },
       [](Collection& c) {
         // An empty ETag gives no condition to send, and an unconditional delete could remove a
         // version the client never saw. The script would answer 204 and the case allows 0
         // requests, so the refusal has to come before sending.
         c.Delete(c.Url() + "a.ics", "");
         return std::string("deleted");
       },
       "error: DELETE " + kNew + "cal/tasks/a.ics: the server gives the item no usable ETag", 10s,
       kMostAnswerBytes, 0},
      {"AWriteOutsideTheCollectionIsNotSent", [](const FakeRequest&) { return Answer(204); },
       [](Collection& c) { return c.Put(c.Url() + "../other/a.ics", Todo("a"), "\"1\""); },
       "error: The server would have Ferrymark write " + kNew + "cal/tasks/../other/a.ics", 10s,
       kMostAnswerBytes, 0},
      {"AnItemLargerThanAnItemMayBeIsNamed",
       [](const FakeRequest& r) {
         // The empty multiget answer leads the client to fetch the item by GET. With a UID of 2000
         // letters the item is 2069 bytes long, over this case's limit of 1024. The expected text
         // ends with the first digit of that size, which the comparison by prefix allows.
         if (IsSync(r)) return Answer(207, "", Multistatus(Listed("a.ics", "\"1\""), "t1"));
         if (IsMultiget(r)) return Answer(207, "", Multistatus(""));
         return Answer(200, "ETag: \"1\"\r\n", Todo(std::string(2000, 'x')));
       },
       [](Collection& c) { return Names(c.Load()); },
       "error: The resource " + kNew + "cal/tasks/a.ics on the server holds 2", 10s,
       kMostAnswerBytes, 20, 1024},
      {"ASyncTokenWithALineBreakIsRefused",
       [](const FakeRequest&) {
         // Written as character references, the carriage return and line feed survive XML's
         // line-end handling and reach the token. The message must show them as %0D%0A instead of
         // breaking its own line.
         return Answer(207, "", Multistatus(Listed("a.ics", "\"1\""), "t&#13;&#10;1"));
       },
       [](Collection& c) { return Names(c.Load()); },
       "error: REPORT " + kNew + "cal/tasks/: the server's sync token t%0D%0A1 holds a control"},
      {"AConnectionDroppedMidAnswerFails",
       [](const FakeRequest&) {
         // Whole, this would be a good listing; the client must not take the part that arrived for
         // all of it.
         FakeAnswer answer = Answer(207, "", Multistatus(Listed("a.ics", "\"1\""), "t1"));
         answer.dropHalfway = true;
         return answer;
       },
       [](Collection& c) { return Names(c.Load()); },
       "error: REPORT " + kNew +
           "cal/tasks/: the connection broke before the server's answer "
           "was complete"},
      {"ASlowAnswerPastTheTimeoutFails",
       [](const FakeRequest&) {
         // Three seconds stand against this case's timeout of 300 ms, which the message gives as
         // 0.3 seconds.
         FakeAnswer answer = Answer(204);
         answer.delay = 3s;
         return answer;
       },
       [](Collection& c) {
         c.Delete(c.Url() + "a.ics", "\"1\"");
         return std::string("deleted");
       },
       "error: DELETE " + kNew + "cal/tasks/a.ics: the server did not answer within 0.3 seconds",
       300ms},
      {"DeleteOfWhatIsGoneIsDone", [](const FakeRequest&) { return Answer(410); },
       [](Collection& c) {
         // A 410 says the item is already gone, which is what a delete wants, so Delete returns
         // normally.
         c.Delete(c.Url() + "a.ics", "\"1\"");
         return std::string("deleted");
       },
       "deleted"},
  };
}

class Scripted : public ::testing::TestWithParam<FakeCase> {};

// Starts a server with the case's script, runs the operation and compares the outcome with the
// expected text.
TEST_P(Scripted, Outcome) {
  const FakeCase& c = GetParam();
  FakeServer server(c.script);
  std::string expected = c.expected;
  // Only the first occurrence is replaced, which is enough as long as a case names the server at
  // most once.
  if (const auto at = expected.find(kNew); at != std::string::npos) {
    expected.replace(at, kNew.size(), server.Url());
  }
  const std::string outcome = Outcome(c, server);
  // Failures are compared over the length of the expected text, so a case may leave out a
  // message's tail; the whole outcome is printed if they differ.
  if (expected.rfind("error: ", 0) == 0 || expected.rfind("changed: ", 0) == 0) {
    EXPECT_EQ(outcome.substr(0, expected.size()), expected) << outcome;
  } else {
    EXPECT_EQ(outcome, expected);
  }
  // Where a case allows 0 requests, this proves that the client refused by itself and not after
  // asking the server.
  EXPECT_LE(server.Requests().size(), c.mostRequests);
}

INSTANTIATE_TEST_SUITE_P(CalDav, Scripted, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Secrets go only to the server the store names, and a password never shows in a message.
TEST(ScriptedCredentials, BasicIsSentFirstAndOnlyToTheStoreServer) {
  FakeServer server([](const FakeRequest&) { return Answer(401); });
  // A second server that answers anything with 200, to show what the client sends to a place other
  // than its own store.
  FakeServer elsewhere([](const FakeRequest&) { return Answer(200); });
  HttpOptions options;
  // In order: user name, password, bearer token, and whether .netrc is read. The token is empty,
  // so user name and password are used.
  options.credentials = {"dora", "s3cret!", "", false};
  HttpClient http(server.Url(), options);
  const Response refused = http.Request("GET", server.Url() + "x", {});
  EXPECT_EQ(refused.status, 401);
  // This is the Base64 form of user name, colon and password. It is looked for in the first
  // request, so it has to be sent without waiting for a challenge.
  EXPECT_EQ(server.Requests().at(0).Header("Authorization"), "Basic ZG9yYTpzM2NyZXQh");
  EXPECT_NE(DescribeStatus("GET", server.Url() + "x", refused).find("refused the user name"),
            std::string::npos);

  // The same client asks the other server. If it attached credentials to whatever address it was
  // given, they would show here.
  http.Request("GET", elsewhere.Url() + "x", {});
  EXPECT_EQ(elsewhere.Requests().at(0).Header("Authorization"), "");
  EXPECT_EQ(elsewhere.Requests().at(0).Header("Expect"), "");

  // Without credentials, a 401 says that none were given, not that they were refused.
  HttpOptions none;
  // With neither a user name nor .netrc there is nothing to send, and the message for the same 401
  // has to differ.
  none.credentials.useNetrc = false;
  HttpClient anonymous(server.Url(), none);
  const std::string asked =
      DescribeStatus("GET", server.Url() + "x", anonymous.Request("GET", server.Url() + "x", {}));
  EXPECT_NE(asked.find("none was given"), std::string::npos) << asked;
  EXPECT_EQ(asked.find("refused"), std::string::npos) << asked;
}

TEST(ScriptedCredentials, DigestWhenTheServerAsksForIt) {
  FakeServer server([](const FakeRequest& r) {
    // The script looks only at the scheme and does not verify the digest, so this tests when the
    // client changes schemes and not its arithmetic.
    if (r.Header("Authorization").rfind("Digest ", 0) == 0) return Answer(200);
    return Answer(401, "WWW-Authenticate: Digest realm=\"cal\", nonce=\"abc\", qop=\"auth\"\r\n");
  });
  HttpOptions options;
  options.credentials = {"dora", "s3cret!", "", false};
  HttpClient http(server.Url(), options);
  EXPECT_EQ(http.Request("GET", server.Url() + "x", {}).status, 200);
  EXPECT_EQ(http.Request("GET", server.Url() + "y", {}).status, 200);
  const auto requests = server.Requests();
  ASSERT_FALSE(requests.empty());
  // Only the two ends are checked: Basic opens, Digest closes. How many rounds lie between, and
  // whether the second request starts with Digest at once, is left open.
  EXPECT_EQ(requests.front().Header("Authorization").rfind("Basic ", 0), 0u);
  EXPECT_EQ(requests.back().Header("Authorization").rfind("Digest ", 0), 0u);
}

TEST(ScriptedCredentials, ABearerTokenTakesThePlaceOfThePassword) {
  FakeServer server([](const FakeRequest&) { return Answer(200); });
  HttpOptions options;
  // User name and password are filled in as well, so the test shows that the token wins and not
  // merely that it works alone.
  options.credentials = {"dora", "s3cret!", "t0ken", false};
  HttpClient http(server.Url(), options);
  http.Request("GET", server.Url(), {});
  EXPECT_EQ(server.Requests().at(0).Header("Authorization"), "Bearer t0ken");
}

TEST(ScriptedCredentials, ADigestChallengeWithoutEndIsAnsweredABoundedNumberOfTimes) {
  FakeServer server([](const FakeRequest&) {
    static int nonce = 0;
    // In Digest, stale=true means that only the nonce has expired and invites another try. With a
    // new nonce each time, n1, n2 and so on, a client without a limit would never stop.
    return Answer(401, "WWW-Authenticate: Digest realm=\"cal\", nonce=\"n" +
                           std::to_string(++nonce) + "\", qop=\"auth\", stale=true\r\n");
  });
  HttpOptions options;
  options.credentials = {"dora", "s3cret!", "", false};
  HttpClient http(server.Url(), options);
  // Either ending is accepted, the last 401 handed back or an error that says why the client gave
  // up; the number of requests is what has to stay bounded.
  try {
    const Response answer = http.Request("GET", server.Url() + "x", {});
    EXPECT_EQ(answer.status, 401);
  } catch (const Error& error) {
    EXPECT_NE(error.Description().find("asks for authentication again and again"),
              std::string::npos)
        << error.Description();
  }
  // Basic first, then Digest's rounds up to the one past the limit.
  EXPECT_LE(server.Requests().size(), 2u + kMostAnswersPerRequest);
}

// A value a server gave that holds a line break never becomes a line of a request.
TEST(ScriptedHttp, AHeaderValueWithALineBreakIsNotSent) {
  FakeServer server([](const FakeRequest&) { return Answer(204); });
  HttpClient http(server.Url(), {});
  try {
    // Sent as it stands, the value would end the If-Match line and start an X-Injected header. The
    // message has to show the break as %0D%0A.
    http.Request("PUT", server.Url() + "a.ics", {{"If-Match", "\"1\"\r\nX-Injected: yes"}}, "x");
    // ADD_FAILURE records the failure without throwing, so the handler below sees only what
    // Request throws.
    ADD_FAILURE() << "sent";
  } catch (const Error& error) {
    EXPECT_NE(
        error.Description().find("If-Match header, \"1\"%0D%0AX-Injected: yes, holds a control"),
        std::string::npos)
        << error.Description();
  }
  EXPECT_TRUE(server.Requests().empty());
}

// A server that stops answering costs one timeout a pass, not one a request.
TEST(ScriptedHttp, AfterATimeoutNothingMoreIsSentInThePass) {
  FakeServer server([](const FakeRequest&) {
    FakeAnswer answer = Answer(204);
    // Ten times the 200 ms timeout set below, so the client gives up long before the answer comes.
    answer.delay = 2s;
    return answer;
  });
  HttpOptions options;
  options.timeout = 200ms;
  HttpClient http(server.Url(), options);
  // The client remembers this timeout, and the rest of the test depends on that.
  EXPECT_THROW(http.Request("PUT", server.Url() + "a.ics", {}, "a"), Error);
  try {
    http.Request("PUT", server.Url() + "b.ics", {}, "b");
    ADD_FAILURE() << "sent";
  } catch (const Error& error) {
    // The message is about b.ics but has to name a.ics, the request that really went unanswered,
    // so that a user can see the cause.
    EXPECT_NE(error.Description().find("not sent, since the server stopped answering earlier in "
                                       "this pass (PUT " +
                                       server.Url() + "a.ics had no answer within 0.2 seconds)"),
              std::string::npos)
        << error.Description();
  }
  // Only a.ics reached the server; b.ics was refused inside the client.
  EXPECT_EQ(server.Requests().size(), 1u);
  // The next pass asks again.
  http.StartPass();
  // The wording tells the two refusals apart: "did not answer" means that c.ics was sent and
  // waited for, so StartPass cleared what the client had remembered.
  try {
    http.Request("PUT", server.Url() + "c.ics", {}, "c");
    ADD_FAILURE() << "answered";
  } catch (const Error& error) {
    EXPECT_NE(error.Description().find("did not answer within 0.2 seconds"), std::string::npos)
        << error.Description();
  }
}

TEST(ScriptedHttp, APassPastItsTimeSendsNothingMore) {
  FakeServer server([](const FakeRequest&) { return Answer(204); });
  HttpOptions options;
  // A pass with no time at all is spent from the start, so the first request is already refused
  // and the test needs no waiting.
  options.passTime = 0ms;
  HttpClient http(server.Url(), options);
  try {
    http.Request("GET", server.Url() + "a.ics", {});
    ADD_FAILURE() << "sent";
  } catch (const Error& error) {
    EXPECT_NE(error.Description().find("not sent, since the pass has spent the 0 seconds one pass "
                                       "may take"),
              std::string::npos)
        << error.Description();
  }
  EXPECT_TRUE(server.Requests().empty());
}

// Servers that speak HTTP/1.0 never answer 100-continue: a large body goes without waiting.
TEST(ScriptedHttp, ALargeBodyIsSentWithoutExpectContinue) {
  FakeServer server([](const FakeRequest&) { return Answer(201, "ETag: \"big\"\r\n"); });
  HttpClient http(server.Url(), {});
  // 3 << 20 is 3 MiB, a size at which some HTTP libraries add Expect: 100-continue by themselves.
  const std::string body(3 << 20, 'x');
  EXPECT_EQ(http.Request("PUT", server.Url() + "big.ics", {{"Content-Type", "text/calendar"}}, body)
                .status,
            201);
  const auto requests = server.Requests();
  // Exactly one request: the body was neither held back for an interim answer nor sent a second
  // time.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Header("Expect"), "");
  EXPECT_EQ(requests[0].body.size(), body.size());
}

// Requests sent together: each answer reaches its own request, whatever order they come in; a
// busy server is asked again after its Retry-After, a bounded number of times, and not at all
// when it asks for longer than a pass should wait; a request that cannot be sent is told as such.
TEST(ScriptedHttp, RequestAllTellsEachRequestItsAnswerAndAsksABusyServerAgain) {
  // Counts how often each path was asked for. The requests go out together and the script may run
  // for several at once, so the count is raised under the mutex and a copy is used afterwards.
  std::map<std::string, int> asked;
  std::mutex mutex;
  FakeServer server([&](const FakeRequest& request) {
    int times = 0;
    {
      const std::lock_guard lock(mutex);
      times = ++asked[request.path];
    }
    // Busy for the first two tries, so the third gets the 201 and the count ends at 3.
    if (request.path == "/busy.ics" && times <= 2) return Answer(503, "Retry-After: 0\r\n");
    // Retry-After may be a date instead of a number of seconds. This one has passed, so the client
    // may ask again without waiting, and the second try succeeds.
    if (request.path == "/dated.ics" && times == 1) {
      return Answer(429, "Retry-After: Wed, 21 Oct 2015 07:28:00 GMT\r\n");
    }
    // Never gives in: after the retries are used up, the last 503 is handed over as the answer,
    // not as a failure.
    if (request.path == "/always-busy.ics") return Answer(503, "Retry-After: 0\r\n");
    // An hour is longer than a pass should wait, so the first 503 is final and the path is asked
    // for once.
    if (request.path == "/closed-for-an-hour.ics") return Answer(503, "Retry-After: 3600\r\n");
    if (request.path == "/taken.ics") return Answer(412);
    // The body is the request's name and comes back as the ETag, so an answer given to the wrong
    // request shows at once.
    FakeAnswer answer = Answer(201, "ETag: \"" + request.body + "\"\r\n");
    // The slow request is the first in the list but is answered late, which separates the order of
    // answers from the order of requests.
    if (request.path == "/slow.ics") answer.delay = 300ms;
    return answer;
  });
  HttpClient http(server.Url(), {});
  const std::vector<std::string> names = {
      "slow", "a", "busy", "dated", "taken", "always-busy", "closed-for-an-hour", "b"};
  std::vector<Outgoing> requests;
  for (const auto& name : names) {
    requests.push_back({"PUT", server.Url() + name + ".ics", {{"If-None-Match", "*"}}, name});
  }
  // Placed last, after the named ones, so that told.back() is its result and the indexes of the
  // others match names and expected.
  requests.push_back({"PUT", server.Url() + "bad.ics", {{"If-Match", "\"x\"\r\nX: y"}}, "bad"});

  // One slot for each request, sized beforehand because the callbacks write by index in whatever
  // order the answers come. A slot left empty would mean that neither callback was called for it.
  std::vector<std::string> told(requests.size());
  http.RequestAll(
      requests,
      [&](std::size_t index, Response answer) {
        told[index] =
            std::to_string(answer.status) + " " + answer.headers.Find("ETag").value_or("(no ETag)");
      },
      [&](std::size_t index, const std::string& failure) { told[index] = "failed: " + failure; });

  const std::vector<std::string> expected = {"201 \"slow\"",  "201 \"a\"",     "201 \"busy\"",
                                             "201 \"dated\"", "412 (no ETag)", "503 (no ETag)",
                                             "503 (no ETag)", "201 \"b\""};
  // Covers the eight named requests; the ninth has a message holding the server's port and is
  // checked separately below.
  for (std::size_t index = 0; index < expected.size(); ++index) {
    EXPECT_EQ(told[index], expected[index]) << names[index];
  }
  EXPECT_NE(
      told.back().find("failed: PUT " + server.Url() + "bad.ics: the value of its If-Match header"),
      std::string::npos)
      << told.back();
  EXPECT_EQ(asked["/busy.ics"], 3);
  EXPECT_EQ(asked["/dated.ics"], 2);
  // The first try and then the full number of retries.
  EXPECT_EQ(asked["/always-busy.ics"], 1 + kMostRetries);
  EXPECT_EQ(asked["/closed-for-an-hour.ics"], 1);
  // Uses count because operator[] would add the missing path; its absence shows that the request
  // never left the client.
  EXPECT_EQ(asked.count("/bad.ics"), 0u);
  // The client's own counter has to include the retries and leave out the request it refused to
  // send.
  EXPECT_EQ(http.RequestsSent(), server.Requests().size());
}

// A principal that names a scheduling inbox, whose default calendar is the home's second.
FakeAnswer DiscoveryAnswer(const FakeRequest& request) {
  // Like Listed, this builds a fragment that needs the prefixes declared by Multistatus, here with
  // properties of the caller's choice.
  const auto prop = [](const std::string& href, const std::string& properties) {
    return "<x:response><x:href>" + href + "</x:href><x:propstat><x:prop>" + properties +
           "</x:prop><x:status>HTTP/1.1 200 OK</x:status></x:propstat></x:response>";
  };
  // The calendars name no supported components, so both fit events as well as tasks, and the
  // choice between them falls to the rules tested below.
  const std::string calendar = "<x:resourcetype><x:collection/><cal:calendar/></x:resourcetype>";
  if (request.method != "PROPFIND") return Answer(405);
  // Discovery goes from the principal to two places: the home set, which lists the collections,
  // and the scheduling inbox, which names the default calendar.
  if (request.path == "/alice/") {
    return Answer(207, "",
                  Multistatus(prop(
                      "/alice/",
                      "<cal:calendar-home-set><x:href>/alice/cal/</x:href></cal:calendar-home-set>"
                      "<cal:schedule-inbox-URL><x:href>/alice/inbox/</x:href>"
                      "</cal:schedule-inbox-URL>")));
  }
  if (request.path == "/alice/inbox/") {
    return Answer(
        207, "",
        Multistatus(prop("/alice/inbox/",
                         "<cal:schedule-default-calendar-URL><x:href>/alice/cal/b/</x:href>"
                         "</cal:schedule-default-calendar-URL>")));
  }
  if (request.path == "/alice/cal/") {
    // The home lists itself first, without a resource type, and must not be offered as a calendar.
    // Calendar a comes before b, so taking the first match would not give the default.
    return Answer(207, "",
                  Multistatus(prop("/alice/cal/", "") + prop("/alice/cal/a/", calendar) +
                              prop("/alice/cal/b/", calendar)));
  }
  return Answer(404);
}

TEST(ScriptedDiscovery, OfSeveralFittingCollectionsTheLinkedOnesThenTheDefaultAreChosen) {
  FakeServer server(DiscoveryAnswer);
  HttpOptions options;
  options.credentials.useNetrc = false;
  HttpClient http(server.Url() + "alice/", options);
  const Discovery discovery = Discover(http, server.Url() + "alice/");
  EXPECT_EQ(discovery.defaultCalendarUrl, server.Url() + "alice/cal/b/");
  // Without a name to choose by and without links, the server's default, b, wins over a, although
  // a is listed first.
  EXPECT_EQ(ChooseCollection(http, discovery, "VEVENT", "").collection.url,
            server.Url() + "alice/cal/b/");
  // Stands for collections that already have linked items. It accepts only a, which is not the
  // default, so choosing a shows that links come before the default.
  const auto holdsA = [&](const CalendarCollection& c) { return c.url.ends_with("/a/"); };
  EXPECT_EQ(ChooseCollection(http, discovery, "VTODO", "", holdsA).collection.url,
            server.Url() + "alice/cal/a/");
}

}  // namespace
}  // namespace ferrymark::stores::caldav
