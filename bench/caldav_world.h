#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench_world.h"
#include "ferrymark/stores/caldav/store.h"
#include "ferrymark/stores/store.h"
#include "stores/caldav/collection.h"
#include "stores/caldav/http.h"
#include "test_servers.h"
#include "write_stamps.h"

// Servers, stores and counts for the benchmarks of the CalDAV store: a Radicale or a Cyrus on
// loopback with a task list and a calendar, a control over a store as a host's run makes it, and
// the requests the server logged. Everything here is built outside the timed regions.
namespace ferrymark::bench {

// The collections every benchmark server holds: the task list (VTODO) and the calendar (VEVENT).
inline constexpr const char* kCollections[] = {"tasks", "calendar"};

// The store's cache for this run only: the user's own cache is never touched.
const std::filesystem::path& CacheFolder();

stores::caldav::HttpOptions ClientOptions(const stores::caldav::testing::TestServer& server);

// A server of its own with a task list and a calendar, and a client of the bench's, which
// plays the other client and reads the server's side.
struct Server {
  explicit Server(const stores::caldav::testing::ServerKind& serverKind);

  // "/alice/tasks/" (Radicale), as the server's log names it.
  std::string CollectionPath(const std::string& name) const;
  std::string CollectionUrl(const std::string& name) const;

  // The settings a user gives: the server's root with the user, the collections by name; the
  // password as a user's environment gives it, for the stores made from here on.
  stores::StoreSettings Settings() const;

  stores::caldav::testing::ServerKind kind;
  std::unique_ptr<stores::caldav::testing::TestServer> process;
  stores::caldav::HttpClient http;
};

// A control over a CalDAV store, made as a new run of a host makes it: nothing known yet but
// what the cache keeps.
struct CaldavWorld {
  explicit CaldavWorld(const Server& server) : CaldavWorld(server.Settings()) {}
  // A store at the settings' location: the server itself or a way to it.
  explicit CaldavWorld(const stores::StoreSettings& settings);

  control::Ferrymark& NewControl(const std::string& taskString);

  FixedClock clock{StartOfRun()};
  stores::caldav::CaldavStore store;
  ObjectFactory factory;
  QuietContainer container;
  CountingBoxes boxes;
  ScreenView view;
  std::unique_ptr<control::Ferrymark> control;
};

// What the server received over a stretch of its log, one line per request.
struct Requests {
  int total = 0;
  int puts = 0;
  int deletes = 0;
  int multigets = 0;  // calendar-multiget: REPORT with Depth 1
  int gets = 0;
  int mostListingsOfACollection = 0;  // sync-collection (Depth 0) or PROPFIND Depth 1 on one
};

// The server's logs from here on.
class LogMark {
 public:
  explicit LogMark(const Server& server);
  Requests Since() const;

 private:
  const Server& server_;
  std::map<std::filesystem::path, std::uintmax_t> from_;
};

// The items the cache holds, each with what tells a rewrite: the store writes an item there
// when it fetches it, so the files a pass rewrote are the items it fetched.
WriteStamps CachedItemFiles();

// An upload into empty collections has nothing to fetch: no multiget, no GET.
int FetchedByUpload(const Requests& requests);

// Empty when the first pass of `count` new tasks made a task item and an appointment for each
// on the server, each with one PUT; else what went wrong.
std::string CheckUpload(CaldavWorld& world, const Requests& requests, int count);

// Empty when a pass over items a pass left went as the scenario of `count` tasks says (the
// `changed` items another client edited handed back to the host), took at most two listing
// requests a collection and no request but the listings and the fetches, fetched only the
// `changed` items and wrote nothing; else what went wrong.
std::string CheckPassOverSynced(CaldavWorld& world, const Requests& requests, int fetched,
                                Scenario scenario, int count, int changed);

// What the first pass left on the server: each resource by collection and name, with its text.
struct Uploaded {
  std::string collection;
  std::string name;
  std::string text;
};

std::vector<Uploaded> ReadBack(Server& server);

// The resources of the last first pass on a kind of server, for the bare PUTs beside it.
std::vector<Uploaded>& LastUpload(const stores::caldav::testing::ServerKind& kind);

// The resources a first pass of `count` new tasks makes: the last one's on this kind of server
// when it had as many; else those of a first pass on a server of its own, made now.
const std::vector<Uploaded>& UploadOf(const stores::caldav::testing::ServerKind& kind, int count);

// The benchmark server's collections as `http` reaches them at `homeUrl`, without a cache.
using BareCollections = std::map<std::string, std::unique_ptr<stores::caldav::Collection>>;
BareCollections CollectionsAt(stores::caldav::HttpClient& http, const std::string& homeUrl);

// Each resource PUT as a new item, one after the other, by the store's own Collection::Put.
void PutEach(BareCollections& collections, const std::vector<Uploaded>& resources);

// A server that two passes of a host with due dates left, and the host's task string after them,
// each result applied: a third pass finds nothing changed on either side.
struct SettledWorld {
  std::unique_ptr<Server> server;
  std::string taskString;
};

SettledWorld& SettledServer(const stores::caldav::testing::ServerKind& kind, int count);

}  // namespace ferrymark::bench
