// The network layer of the CalDAV store against real servers, each started by the test itself.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <map>

#include "ferrymark/platform/error.h"
#include "stores/caldav/collection.h"
#include "stores/caldav/discovery.h"
#include "stores/caldav/http.h"
#include "stores/caldav/url.h"
#include "test_servers.h"

namespace ferrymark::stores::caldav {
namespace {

namespace fs = std::filesystem;
using testing::kAllServers;
using testing::ServerKind;
using testing::TemporaryFolder;
using testing::TestServer;

// The smallest task the tests store, with the CRLF line ends that iCalendar requires. The uid and
// summary go in unescaped, so pass plain words. DTSTAMP is fixed, so two texts with one uid differ
// in SUMMARY alone.
std::string TodoText(const std::string& uid, const std::string& summary) {
  return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Ferrymark tests//EN\r\nBEGIN:VTODO\r\nUID:" +
         uid + "\r\nDTSTAMP:20080305T101500Z\r\nSUMMARY:" + summary +
         "\r\nEND:VTODO\r\nEND:VCALENDAR\r\n";
}

std::string EventText(const std::string& uid) {
  return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Ferrymark tests//EN\r\nBEGIN:VEVENT\r\nUID:" +
         uid +
         "\r\nDTSTAMP:20080305T101500Z\r\nDTSTART:20080305T101500Z\r\n"
         "DTEND:20080305T111500Z\r\nSUMMARY:meeting\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
}

// Keyed by href so that a listing compares equal whatever order the server gives its items in.
std::map<std::string, std::string> EtagsOf(const std::vector<ListedItem>& items) {
  std::map<std::string, std::string> etags;
  for (const auto& item : items) etags[item.href] = item.etag;
  return etags;
}

// Runs each TEST_P once for each server kind. SetUp starts a fresh server every time, so a
// collection's name has to be unique only within its own test.
class Servers : public ::testing::TestWithParam<ServerKind> {
 protected:
  void SetUp() override {
    server_ = TestServer::Start(GetParam());
    http_ =
        std::make_unique<HttpClient>(server_->Url(), Options(server_->User(), server_->Password()));
  }

  // Netrc is turned off so that the outcome depends on the user and password given here, not on a
  // file of whoever runs the tests.
  static HttpOptions Options(const std::string& user, const std::string& password) {
    HttpOptions options;
    options.credentials.user = user;
    options.credentials.password = password;
    options.credentials.useNetrc = false;
    return options;
  }

  std::string Home() const { return server_->HomeUrl(); }

  // A collection of its own for one test, taking tasks.
  Collection NewCollection(const std::string& name, CollectionOptions options = {}) {
    // The home URL ends in a slash already. The name is put in unencoded, so it must be made of
    // characters that a URL path takes as they are.
    const std::string url = Home() + name + "/";
    // The component set names VTODO alone. The test that offers an appointment to this collection
    // depends on that.
    const Response made = http_->Request(
        "MKCALENDAR", url, {{"Content-Type", "application/xml"}},
        "<C:mkcalendar xmlns:D=\"DAV:\" xmlns:C=\"urn:ietf:params:xml:ns:caldav\"><D:set><D:prop>"
        "<C:supported-calendar-component-set><C:comp name=\"VTODO\"/>"
        "</C:supported-calendar-component-set></D:prop></D:set></C:mkcalendar>");
    // EXPECT and not ASSERT, because a fatal assertion can only return from a void function. A
    // failure here is recorded and the test goes on.
    EXPECT_EQ(made.status, 201) << made.body;
    return Collection(*http_, url, std::move(options));
  }

  // Declared before the client so that it is destroyed after it: the client goes first, then the
  // server is stopped.
  std::unique_ptr<TestServer> server_;
  std::unique_ptr<HttpClient> http_;
};

TEST_P(Servers, DiscoveryFromTheRootFindsOrMakesTheCollectionsAndChoosesByName) {
  const Discovery found = Discover(*http_, server_->Url());
  EXPECT_EQ(found.principalUrl, server_->PrincipalUrl());
  EXPECT_EQ(found.homeUrl, Home());
  EXPECT_FALSE(found.given);

  // An empty name leaves the choice to the store, which makes a collection when none fits. So
  // `made` must be true exactly on the servers whose home starts empty.
  const ChosenCollection tasks = ChooseCollection(*http_, found, "VTODO", "");
  EXPECT_TRUE(tasks.collection.Takes("VTODO"));
  EXPECT_EQ(tasks.made, GetParam().homeStartsEmpty);
  // Discovered anew, since `found` was taken before the task collection could have been made.
  const ChosenCollection events =
      ChooseCollection(*http_, Discover(*http_, server_->Url()), "VEVENT", "");
  EXPECT_TRUE(events.collection.Takes("VEVENT"));
  EXPECT_EQ(events.made, GetParam().homeStartsEmpty);

  // Made once: the next discovery finds them, and a name or a URL chooses among them.
  const Discovery again = Discover(*http_, server_->Url());
  EXPECT_FALSE(ChooseCollection(*http_, again, "VTODO", "").made);
  EXPECT_EQ(ChooseCollection(*http_, again, "VTODO", "").collection.url, tasks.collection.url);
  EXPECT_EQ(ChooseCollection(*http_, again, "VEVENT", "").collection.url, events.collection.url);
  // The collection's path ends in a slash, so parent_path() only strips that slash and filename()
  // then gives the last segment: "/home/tasks/" becomes "/home/tasks", then "tasks".
  const std::string lastSegment =
      fs::path(DecodedPath(tasks.collection.url)).parent_path().filename().string();
  EXPECT_EQ(ChooseCollection(*http_, again, "VTODO", lastSegment).collection.url,
            tasks.collection.url);
  EXPECT_EQ(
      ChooseCollection(*http_, again, "VTODO", EncodedUrl(tasks.collection.url)).collection.url,
      tasks.collection.url);
  // Named for a kind its component set does not take, a collection is refused.
  if (events.collection.Takes("VTODO")) {
    // On some servers the collection chosen for events has a component set that takes tasks too,
    // and then naming it for tasks is no error.
    EXPECT_EQ(
        ChooseCollection(*http_, again, "VTODO", EncodedUrl(events.collection.url)).collection.url,
        events.collection.url);
  } else {
    EXPECT_THROW(ChooseCollection(*http_, again, "VTODO", EncodedUrl(events.collection.url)),
                 Error);
  }
  try {
    ChooseCollection(*http_, again, "VTODO", "no such list");
    ADD_FAILURE() << "a name that matches nothing was taken";
  } catch (const Error& error) {
    // The message must quote the name that was asked for and show the URL of a collection that is
    // there, so that the user can correct the choice.
    EXPECT_NE(error.Description().find("\"no such list\""), std::string::npos);
    EXPECT_NE(error.Description().find(ShownUrl(EncodedUrl(tasks.collection.url))),
              std::string::npos)
        << error.Description();
  }
}

TEST_P(Servers, DiscoveryFromACollectionOrAPrincipal) {
  const Collection collection = NewCollection("shared-list");
  const Discovery fromCollection = Discover(*http_, EncodedUrl(collection.Url()));
  // Fatal, because the next line dereferences `given`. It is set when the URL discovery started
  // from is itself a collection, and stays empty when starting from the root.
  ASSERT_TRUE(fromCollection.given);
  EXPECT_EQ(fromCollection.given->url, collection.Url());
  EXPECT_EQ(fromCollection.homeUrl, Home());
  // With no name asked for, the collection given by URL wins over any others in the home.
  EXPECT_EQ(ChooseCollection(*http_, fromCollection, "VTODO", "").collection.url, collection.Url());

  const Discovery fromPrincipal = Discover(*http_, fromCollection.principalUrl);
  EXPECT_EQ(fromPrincipal.homeUrl, Home());
  // Only looked for among the rest, since a server may have made collections of its own in the
  // home.
  EXPECT_TRUE(std::any_of(fromPrincipal.collections.begin(), fromPrincipal.collections.end(),
                          [&](const auto& c) { return c.url == collection.Url(); }));
}

TEST_P(Servers, ListingBySyncAndByPropfindAgreeAndSyncGivesTheChangesSinceAToken) {
  Collection collection = NewCollection("listing");
  std::map<std::string, std::string> put;
  for (const char* uid : {"one", "two", "three"}) {
    const std::string href = collection.NewHref(uid);
    // Put returns the new ETag, so this map is exactly what both kinds of listing have to report.
    put[href] = collection.Put(href, TodoText(uid, uid), std::nullopt);
  }
  // An empty token asks for everything, hence `complete`. With a token the answer holds the
  // changes only, and an item missing from it has not gone.
  const auto bySync = collection.ListBySync("");
  ASSERT_TRUE(bySync);
  EXPECT_TRUE(bySync->complete);
  EXPECT_EQ(EtagsOf(bySync->items), put);
  ASSERT_TRUE(bySync->syncToken);
  EXPECT_EQ(EtagsOf(collection.ListByPropfind().items), put);

  // NewHref must give the same href for the same uid each time. The lookups of the old ETags in
  // `put` below rely on it.
  const std::string changed = collection.NewHref("one");
  const std::string removed = collection.NewHref("two");
  const std::string newEtag = collection.Put(changed, TodoText("one", "changed"), put[changed]);
  collection.Delete(removed, put[removed]);
  const auto delta = collection.ListBySync(*bySync->syncToken);
  ASSERT_TRUE(delta);
  EXPECT_FALSE(delta->complete);
  // "three" was not touched, so it must appear neither here nor among the removed.
  EXPECT_EQ(EtagsOf(delta->items), (std::map<std::string, std::string>{{changed, newEtag}}));
  EXPECT_EQ(delta->removed, std::vector<std::string>{removed});

  // A token the server never gave is refused (Radicale 403, Xandikos 500, Cyrus 403
  // valid-sync-token), not taken as "no changes". (Cyrus's token ends in a number, and a number
  // with something after it still reads as that number: the token is spoilt at its start.)
  EXPECT_FALSE(collection.ListBySync("x" + *bySync->syncToken));
  // Shaped like a proper token, which is a URI, but foreign to this server. The empty result tells
  // the caller to list everything again.
  EXPECT_FALSE(collection.ListBySync("http://example.invalid/sync/1"));
}

TEST_P(Servers, MultigetInBatchesLeavesOutWhatIsGone) {
  // At most two hrefs go into one request, so the four below cannot be fetched in a single one and
  // the results have to be joined.
  Collection collection = NewCollection("multiget", CollectionOptions{std::nullopt, 2});
  std::vector<std::string> hrefs;
  std::map<std::string, std::string> etags;
  for (const char* uid : {"a", "b", "c"}) {
    hrefs.push_back(collection.NewHref(uid));
    etags[hrefs.back()] =
        collection.Put(hrefs.back(), TodoText(uid, "summary " + std::string(uid)), std::nullopt);
  }
  // Nothing was stored under this href. It must cost neither an exception nor an empty entry: four
  // are asked for and three come back.
  hrefs.push_back(collection.NewHref("never-made"));
  const auto fetched = collection.Multiget(hrefs);
  ASSERT_EQ(fetched.size(), 3u);
  for (const auto& item : fetched) {
    EXPECT_EQ(item.etag, etags[item.href]) << item.href;
    // The href's last segment without its extension is the uid. Matching it against the summary
    // shows that each text came back with its own href and not a neighbour's.
    const std::string uid = fs::path(DecodedPath(item.href)).stem().string();
    EXPECT_NE(item.text.find("SUMMARY:summary " + uid), std::string::npos) << item.text;
  }
}

TEST_P(Servers, ConditionalPutCreatesUpdatesAndRefusesAStaleEtag) {
  Collection collection = NewCollection("put");
  const std::string href = collection.NewHref("item");
  // No ETag means "create only": the save must fail if something already exists at the href.
  const std::string first = collection.Put(href, TodoText("item", "first"), std::nullopt);
  EXPECT_FALSE(first.empty());
  // A second new item at the same name would overwrite the first unseen.
  EXPECT_THROW(collection.Put(href, TodoText("item", "again"), std::nullopt), ChangedOnServer);

  const std::string second = collection.Put(href, TodoText("item", "second"), first);
  EXPECT_NE(second, first);
  try {
    collection.Put(href, TodoText("item", "stale"), first);
    ADD_FAILURE() << "a save over a stale ETag went through";
  } catch (const ChangedOnServer& error) {
    EXPECT_NE(error.Description().find("changed on the server"), std::string::npos);
  }
  // The refused save must have left no trace: the text is still the second one, and its ETag is
  // the one Put returned, so the next conditional save can use it.
  const auto items = collection.Multiget({href});
  ASSERT_EQ(items.size(), 1u);
  EXPECT_NE(items[0].text.find("SUMMARY:second"), std::string::npos);
  EXPECT_EQ(items[0].etag, second);

  // What each server answers an update with; the store takes either.
  const Response update = http_->Request("PUT", EncodedUrl(href),
                                         {{"Content-Type", "text/calendar"}, {"If-Match", second}},
                                         TodoText("item", "third"));
  // Sent through the client directly, because Put returns the ETag and not the status.
  EXPECT_EQ(update.status, GetParam().updateStatus);
}

TEST_P(Servers, AnItemOfAKindTheCollectionDoesNotTakeIsRefusedSayingWhatToDo) {
  Collection tasks = NewCollection("tasks-only");
  const std::string href = tasks.NewHref("meeting");
  if (!GetParam().refusesOtherComponents) {
    // Stored all the same: such a server checks nothing.
    EXPECT_NO_THROW(tasks.Put(href, EventText("meeting"), std::nullopt));
    return;
  }
  try {
    tasks.Put(href, EventText("meeting"), std::nullopt);
    ADD_FAILURE() << "an appointment went into a collection of tasks";
  } catch (const ChangedOnServer& error) {
    // A refused kind must not pass for a conflict. That would send the user to look for another
    // client's edit, when no retry could ever succeed.
    ADD_FAILURE() << "taken for another client's change: " << error.Description();
  } catch (const Error& error) {
    // The message has to carry both the server's reason and the option that picks another
    // collection.
    EXPECT_NE(error.Description().find("403 supported-calendar-component"), std::string::npos)
        << error.Description();
    EXPECT_NE(error.Description().find("--calendar"), std::string::npos) << error.Description();
  }
  EXPECT_TRUE(tasks.ListByPropfind().items.empty());
}

TEST_P(Servers, DeleteWithTheEtagAndGoneCountsAsDone) {
  Collection collection = NewCollection("delete");
  const std::string href = collection.NewHref("doomed");
  const std::string etag = collection.Put(href, TodoText("doomed", "x"), std::nullopt);
  // Makes `etag` stale, so that the first deletion below has something to be refused for.
  const std::string newer = collection.Put(href, TodoText("doomed", "y"), etag);
  EXPECT_THROW(collection.Delete(href, etag), ChangedOnServer);
  collection.Delete(href, newer);
  EXPECT_TRUE(collection.ListByPropfind().items.empty());
  // The item is gone already, which is what the caller wanted, so a repeated deletion succeeds
  // quietly.
  EXPECT_NO_THROW(collection.Delete(href, newer));
}

TEST_P(Servers, LoadKeepsItemsInTheCacheAndFetchesOnlyWhatChanged) {
  TemporaryFolder cache;
  // The "ferrymark" folder does not exist yet, so the store has to make it, with the permissions
  // checked at the end. A batch of 100 keeps any fetch of these three items to one request.
  const CollectionOptions options{cache.Path() / "ferrymark", 100};
  Collection collection = NewCollection("cached", options);
  std::map<std::string, std::string> etags;
  for (const char* uid : {"p", "q", "r"}) {
    const std::string href = collection.NewHref(uid);
    etags[href] = collection.Put(href, TodoText(uid, uid), std::nullopt);
  }
  const auto first = collection.Load();
  ASSERT_EQ(first.size(), 3u);

  // Nothing changed: one listing request, nothing fetched.
  std::size_t before = http_->RequestsSent();
  // A new object over the same folder, so that what it knows of the items comes from the disk and
  // not from the memory of `collection`.
  Collection again(*http_, collection.Url(), options);
  auto second = again.Load();
  EXPECT_EQ(http_->RequestsSent() - before, 1u);
  ASSERT_EQ(second.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(second[i].text, first[i].text);

  // Another client changes one item: the listing and one fetch of it.
  const std::string changed = collection.NewHref("q");
  // A client of its own keeps this PUT out of the request count of `http_`, and the cache hears
  // nothing of the change.
  HttpClient other(server_->Url(), Options(server_->User(), server_->Password()));
  ASSERT_LT(other
                .Request("PUT", EncodedUrl(changed),
                         {{"Content-Type", "text/calendar"}, {"If-Match", etags[changed]}},
                         TodoText("q", "by another client"))
                .status,
            300);
  before = http_->RequestsSent();
  second = again.Load();
  EXPECT_EQ(http_->RequestsSent() - before, 2u);
  const auto item =
      std::find_if(second.begin(), second.end(), [&](const auto& i) { return i.href == changed; });
  ASSERT_NE(item, second.end());
  EXPECT_NE(item->text.find("SUMMARY:by another client"), std::string::npos);

  // The cache is the user's alone.
  for (const auto& entry : fs::recursive_directory_iterator(cache.Path() / "ferrymark")) {
    struct stat info {};
    ASSERT_EQ(::stat(entry.path().c_str(), &info), 0);
    // The mask drops the file type bits, leaving the permissions to compare exactly: 0700 for
    // folders, 0600 for files.
    EXPECT_EQ(info.st_mode & 0777, entry.is_directory() ? 0700u : 0600u) << entry.path();
  }
  EXPECT_TRUE(fs::is_directory(cache.Path() / "ferrymark"));
}

TEST_P(Servers, ASpoiltOrLostCacheCostsAFullFetchAndNothingElse) {
  TemporaryFolder cache;
  const CollectionOptions options{cache.Path() / "ferrymark", 100};
  // Has no cache folder, so the cache is first filled by the Load below.
  Collection writer = NewCollection("spoilt");
  for (const char* uid : {"s", "t"}) {
    writer.Put(writer.NewHref(uid), TodoText(uid, uid), std::nullopt);
  }
  // The texts as the server gives them (both rewrite what they are sent), into the cache.
  Collection collection(*http_, writer.Url(), options);
  const auto expected = collection.Load();
  ASSERT_EQ(expected.size(), 2u);
  for (const auto& entry : fs::recursive_directory_iterator(cache.Path())) {
    // Appending leaves the old content whole, so the store must notice damage even when everything
    // it wrote is still there.
    if (entry.is_regular_file()) std::ofstream(entry.path(), std::ios::app) << "garbage\n";
  }
  const auto afterSpoiling = Collection(*http_, collection.Url(), options).Load();
  ASSERT_EQ(afterSpoiling.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) EXPECT_EQ(afterSpoiling[i].text, expected[i].text);

  // Takes the folder itself away too, so the next Load starts with no cache at all.
  fs::remove_all(cache.Path());
  const auto afterLosing = Collection(*http_, collection.Url(), options).Load();
  ASSERT_EQ(afterLosing.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) EXPECT_EQ(afterLosing[i].text, expected[i].text);
}

// The name becomes the end of each test's full name, as in CalDav/Servers.<test>/<name>, so the
// kinds' names must be unique and made of characters GoogleTest allows.
INSTANTIATE_TEST_SUITE_P(CalDav, Servers, ::testing::ValuesIn(kAllServers),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RadicaleAuthentication, BasicWithTheRightPasswordWorksAndAWrongOneFailsClearly) {
  // Given a user, Radicale is started with a password file. Without one it checks no passwords, so
  // this case cannot use the fixture.
  const auto server = TestServer::StartRadicale("carol", "right horse");
  HttpOptions right;
  right.credentials = {"carol", "right horse", "", false};
  HttpClient http(server->Url(), right);
  EXPECT_EQ(Discover(http, server->Url()).homeUrl, server->Url() + "carol/");

  HttpOptions wrong;
  wrong.credentials = {"carol", "wrong staple", "", false};
  HttpClient refused(server->Url(), wrong);
  try {
    Discover(refused, server->Url());
    ADD_FAILURE() << "a wrong password was taken";
  } catch (const Error& error) {
    const std::string text = error.Description();
    EXPECT_NE(text.find("401"), std::string::npos) << text;
    EXPECT_NE(text.find("password"), std::string::npos) << text;
    EXPECT_NE(text.find(server->Url()), std::string::npos) << text;
    // The other way round from the checks above: the password that was tried must not appear in
    // the message.
    EXPECT_EQ(text.find("wrong staple"), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace ferrymark::stores::caldav
