#include <benchmark/benchmark.h>
#include <sys/types.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "bench_world.h"
#include "ferrymark/exchange/host_tasks.h"
#include "ferrymark/outlook/objects.h"
#include "ferrymark/stores/caldav/store.h"
#include "stores/caldav/collection.h"
#include "stores/caldav/http.h"
#include "test_servers.h"
#include "write_stamps.h"

// The CalDAV store against Radicale and Cyrus IMAP's CalDAV on loopback, each started by the
// benchmark itself: a first pass of new tasks beside bare PUTs of the same resources, and the
// passes that follow it, counted in requests as the server logs them. The server's own cost per
// request is the floor of every figure here: an upload takes minutes, so each runs once per
// repetition, and `make bench` runs these only when its filter names them.
namespace ferrymark::bench {
namespace {

namespace fs = std::filesystem;
using stores::StoreSettings;
using stores::caldav::CaldavStore;
using stores::caldav::Collection;
using stores::caldav::CollectionOptions;
using stores::caldav::HttpClient;
using stores::caldav::HttpOptions;
using stores::caldav::testing::kCyrus;
using stores::caldav::testing::kRadicale;
using stores::caldav::testing::ServerKind;
using stores::caldav::testing::TestServer;

constexpr const char* kCollections[] = {"tasks", "calendar"};

// The store's cache for this run only: the user's own cache is never touched.
const fs::path& CacheFolder() {
  static const struct Environment {
    Environment() { ::setenv("XDG_CACHE_HOME", folder.Path().c_str(), 1); }
    ferrymark::testing::TemporaryFolder folder{"ferrymark-bench-cache"};
  } environment;
  return environment.folder.Path();
}

HttpOptions ClientOptions(const TestServer& server) {
  HttpOptions options;
  options.credentials.user = server.User();
  options.credentials.password = server.Password();
  options.credentials.useNetrc = false;
  return options;
}

// A server of its own with a task list and a calendar, and a client of the bench's, which
// plays the other client and reads the server's side.
struct Server {
  explicit Server(const ServerKind& serverKind)
      : kind(serverKind), process(TestServer::Start(kind)) {
    CacheFolder();
    for (const char* name : kCollections) {
      const bool tasks = std::string(name) == "tasks";
      const auto made = http.Request(
          "MKCALENDAR", CollectionUrl(name), {{"Content-Type", "application/xml"}},
          std::string("<C:mkcalendar xmlns:D=\"DAV:\" xmlns:C=\"urn:ietf:params:xml:ns:caldav\">"
                      "<D:set><D:prop><C:supported-calendar-component-set><C:comp name=\"") +
              (tasks ? "VTODO" : "VEVENT") +
              "\"/></C:supported-calendar-component-set></D:prop></D:set></C:mkcalendar>");
      if (made.status != 201) {
        throw std::runtime_error("MKCALENDAR " + CollectionUrl(name) + " answered " +
                                 std::to_string(made.status) + ": " + made.body);
      }
    }
  }

  // "/alice/tasks/" (Radicale), as the server's log names it.
  std::string CollectionPath(const std::string& name) const {
    return process->HomeUrl().substr(process->Url().size() - 1) + name + "/";
  }
  std::string CollectionUrl(const std::string& name) const {
    return process->HomeUrl() + name + "/";
  }

  // The settings a user gives: the server's root with the user, the collections by name; the
  // password as a user's environment gives it, for the stores made from here on.
  StoreSettings Settings() const {
    ::setenv("FERRYMARK_PASSWORD", process->Password().c_str(), 1);
    StoreSettings settings;
    settings.location = process->UrlWithUser();
    settings.taskList = "tasks";
    settings.calendar = "calendar";
    return settings;
  }

  ServerKind kind;
  std::unique_ptr<TestServer> process;
  HttpClient http{process->Url(), ClientOptions(*process)};
};

// A control over a CalDAV store, made as a new run of a host makes it: nothing known yet but
// what the cache keeps.
struct CaldavWorld {
  explicit CaldavWorld(const Server& server) : store(server.Settings(), clock, BenchLocale()) {
    outlook::RegisterHelperClasses(factory);
    store.RegisterApplication(factory);
  }

  control::Ferrymark& NewControl(const std::string& taskString) {
    control = NewReadyControl(container, factory, boxes, clock, view, taskString);
    return *control;
  }

  FixedClock clock{StartOfRun()};
  CaldavStore store;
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

// One request as a server's log shows it: method, path and Depth. Radicale writes a line
// "... PROPFIND request for '/alice/' with depth '1' received"; Cyrus, logging each session of
// the user, the request as received: "<TIME<PROPFIND /dav/... HTTP/1.1", its header fields,
// a blank line.
const std::regex& RequestPattern(const ServerKind& kind) {
  static const std::regex radicale(
      R"(\] (\w+) request for '([^']*)'(?: with depth '(\w+)')? received)");
  static const std::regex cyrus(
      R"(<\d+<(\w+) (\S+) HTTP/1\.1\r\n(?:(?!Depth:)[^\r\n]+\r\n)*(?:Depth: (\w+)\r\n)?)");
  return std::string(kind.name) == kCyrus.name ? cyrus : radicale;
}

Requests RequestsIn(const Server& server, const std::string& log) {
  const std::regex& request = RequestPattern(server.kind);
  Requests counted;
  std::map<std::string, int> listings;
  for (auto line = std::sregex_iterator(log.begin(), log.end(), request);
       line != std::sregex_iterator(); ++line) {
    const std::string method = (*line)[1];
    const std::string path = (*line)[2];
    const std::string depth = (*line)[3];
    ++counted.total;
    if (method == "PUT") ++counted.puts;
    if (method == "DELETE") ++counted.deletes;
    if (method == "GET") ++counted.gets;
    if (method == "REPORT" && depth == "1") ++counted.multigets;
    for (const char* name : kCollections) {
      const std::string collection = server.CollectionPath(name);
      if (path == collection &&
          ((method == "REPORT" && depth == "0") || (method == "PROPFIND" && depth == "1"))) {
        ++listings[collection];
      }
    }
  }
  for (const auto& [collection, count] : listings) {
    counted.mostListingsOfACollection = std::max(counted.mostListingsOfACollection, count);
  }
  return counted;
}

// The items the cache holds, each with what tells a rewrite: the store writes an item there
// when it fetches it, so the files a pass rewrote are the items it fetched.
WriteStamps CachedItemFiles() {
  WriteStamps items;
  const fs::path root = CacheFolder() / "ferrymark" / "caldav";
  if (!fs::exists(root)) return items;
  for (const auto& file : fs::recursive_directory_iterator(root)) {
    if (file.path().extension() == ".item") NoteWriteStamp(items, file.path());
  }
  return items;
}

// The server's logs from here on.
class LogMark {
 public:
  explicit LogMark(const Server& server) : server_(server) {
    for (const auto& file : server.process->LogFiles()) from_[file] = fs::file_size(file);
  }
  Requests Since() const {
    std::string log;
    for (const auto& file : server_.process->LogFiles()) {
      std::ifstream in(file, std::ios::binary);
      in.seekg(static_cast<std::streamoff>(from_.count(file) ? from_.at(file) : 0));
      log.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return RequestsIn(server_, log);
  }

 private:
  const Server& server_;
  std::map<fs::path, std::uintmax_t> from_;
};

// Every CalDAV benchmark reports the same counters: the CSV output takes no counter that its
// first benchmark did not have.
void Count(benchmark::State& state, const Requests& requests, int fetched) {
  state.counters["requests"] = requests.total;
  state.counters["puts"] = requests.puts;
  state.counters["listings_per_collection"] = requests.mostListingsOfACollection;
  state.counters["multigets"] = requests.multigets;
  state.counters["fetched"] = fetched;
}

// An upload into empty collections has nothing to fetch: no multiget, no GET.
int FetchedByUpload(const Requests& requests) {
  return requests.multigets + requests.gets;
}

// What the first pass left on the server: each resource by collection and name, with its text.
struct Uploaded {
  std::string collection;
  std::string name;
  std::string text;
};

std::vector<Uploaded> ReadBack(Server& server) {
  std::vector<Uploaded> resources;
  for (const char* name : kCollections) {
    Collection collection(server.http, server.CollectionUrl(name),
                          CollectionOptions{.cacheFolder = std::nullopt});
    for (auto& item : collection.Load()) {
      resources.push_back({name, item.href.substr(collection.Url().size()), std::move(item.text)});
    }
  }
  return resources;
}

// With FERRYMARK_BENCH_UPLOAD_COPY set, the resources are also written there as a folder of
// iCalendar files per collection, for timing another sync program's upload of the same files.
void KeepCopy(const std::vector<Uploaded>& resources) {
  const char* copy = std::getenv("FERRYMARK_BENCH_UPLOAD_COPY");
  if (copy == nullptr || *copy == '\0') return;
  for (const Uploaded& resource : resources) {
    const fs::path folder = fs::path(copy) / resource.collection;
    fs::create_directories(folder);
    std::ofstream(folder / resource.name, std::ios::binary) << resource.text;
  }
}

// The resources of the last first pass on a kind of server, for the bare PUTs beside it.
std::vector<Uploaded>& LastUpload(const ServerKind& kind) {
  static std::map<std::string, std::vector<Uploaded>> resources;
  return resources[kind.name];
}

// Empty when the first pass of `count` new tasks made a task item and an appointment for each
// on the server, each with one PUT; else what went wrong.
std::string CheckUpload(CaldavWorld& world, const Requests& requests, int count) {
  if (world.boxes.shown > 0) return "the pass showed a box: " + world.boxes.lastPrompt;
  if (world.container.errors > 0 || world.container.ranOnce != 1)
    return "the pass did not complete";
  const auto& writes = world.store.Writes();
  if (writes.taskItemsCreated != count || writes.appointmentsCreated != count ||
      writes.taskItemsUpdated + writes.appointmentsUpdated != 0) {
    return "the pass did not make one task item and one appointment for each task";
  }
  if (FetchedByUpload(requests) != 0) return "the pass fetched from empty collections";
  if (requests.puts != 2 * count) {
    return "the pass sent " + std::to_string(requests.puts) + " PUTs for " +
           std::to_string(2 * count) + " items";
  }
  return {};
}

void CaldavPassAllNew(benchmark::State& state, const ServerKind& kind) {
  const int count = static_cast<int>(state.range(0));
  const std::string taskString = TaskStringOf(Scenario::AllNew, count);
  for (auto _ : state) {
    state.PauseTiming();
    auto server = std::make_unique<Server>(kind);
    auto world = std::make_unique<CaldavWorld>(*server);
    const LogMark mark(*server);
    state.ResumeTiming();

    // The control logs on as it is made: the discovery and listing are part of the pass.
    world->NewControl(taskString).cmdSync_Click();

    state.PauseTiming();
    const Requests requests = mark.Since();
    Count(state, requests, FetchedByUpload(requests));
    if (const std::string problem = CheckUpload(*world, requests, count); !problem.empty()) {
      state.SkipWithError(problem.c_str());
      break;
    }
    LastUpload(kind) = ReadBack(*server);
    KeepCopy(LastUpload(kind));
    world.reset();
    server.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * count);
}

// The floor under the first pass: the same resources PUT one after the other by the store's
// own client, with nothing else around them.
void CaldavBaselineAllNew(benchmark::State& state, const ServerKind& kind) {
  const int count = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    auto server = std::make_unique<Server>(kind);
    if (LastUpload(kind).size() != static_cast<std::size_t>(2 * count)) {
      // Run alone: a first pass on a server of its own makes the resources.
      auto origin = std::make_unique<Server>(kind);
      CaldavWorld world(*origin);
      world.NewControl(TaskStringOf(Scenario::AllNew, count)).cmdSync_Click();
      LastUpload(kind) = ReadBack(*origin);
    }
    std::map<std::string, std::unique_ptr<Collection>> collections;
    for (const char* name : kCollections) {
      collections[name] =
          std::make_unique<Collection>(server->http, server->CollectionUrl(name),
                                       CollectionOptions{.cacheFolder = std::nullopt});
    }
    const LogMark mark(*server);
    state.ResumeTiming();

    for (const Uploaded& resource : LastUpload(kind)) {
      Collection& collection = *collections.at(resource.collection);
      collection.Put(collection.Url() + resource.name, resource.text, std::nullopt);
    }

    state.PauseTiming();
    const Requests requests = mark.Since();
    Count(state, requests, FetchedByUpload(requests));
    if (requests.puts != 2 * count) {
      state.SkipWithError("the baseline did not PUT every resource");
      break;
    }
    collections.clear();
    server.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * count);
}

// A server holding `count` task items and their appointments, each linked to a host task with
// equal times, so that a pass over them writes nothing, and the cache as a pass leaves it.
Server& SyncedServer(const ServerKind& kind, int count) {
  static std::map<std::pair<std::string, int>, std::unique_ptr<Server>> made;
  auto& server = made[{kind.name, count}];
  if (server) return *server;
  server = std::make_unique<Server>(kind);
  FixedClock clock(StartOfRun());
  {
    CaldavStore store(server->Settings(), clock, BenchLocale());
    ObjectFactory factory;
    outlook::RegisterHelperClasses(factory);
    store.RegisterApplication(factory);
    auto session = outlook::CreateApplication(factory)->GetNamespace("MAPI");
    session->Logon();
    Fill(store.Items(), Scenario::LinkedNoWrite, count);
    SaveEveryItem(store.Items(), clock);
    session->Logoff();
  }
  CaldavStore(server->Settings(), clock, BenchLocale()).Open();
  return *server;
}

// Another client's edit of one task item: a property of its own added, which changes the
// resource's ETag and nothing a pass compares.
void EditOneItemElsewhere(Server& server, int edit) {
  Collection tasks(server.http, server.CollectionUrl("tasks"),
                   CollectionOptions{.cacheFolder = std::nullopt});
  const auto listing = tasks.ListByPropfind();
  const auto fetched = tasks.Multiget({listing.items.front().href});
  std::string text = fetched.front().text;
  const std::string end = "END:VTODO";
  text.insert(text.find(end), "X-OTHER-CLIENT-EDIT:" + std::to_string(edit) + "\r\n");
  tasks.Put(fetched.front().href, text, fetched.front().etag);
}

// A server that two passes of a host with due dates left, and the host's task string after them,
// each result applied: a third pass finds nothing changed on either side.
struct SettledWorld {
  std::unique_ptr<Server> server;
  std::string taskString;
};

SettledWorld& SettledServer(const ServerKind& kind, int count) {
  static std::map<std::pair<std::string, int>, SettledWorld> made;
  SettledWorld& world = made[{kind.name, count}];
  if (world.server) return world;
  world.server = std::make_unique<Server>(kind);
  auto host = exchange::HostTasksOf(TaskStringOf(Scenario::LinkedHostNewer, count));
  for (int pass = 0; pass < 2; ++pass) {
    CaldavWorld passWorld(*world.server);
    control::Ferrymark& control = passWorld.NewControl(exchange::TaskStringOf(host));
    control.cmdSync_Click();
    exchange::ApplyResultString(host, control.Tasking());
  }
  world.taskString = exchange::TaskStringOf(host);
  return world;
}

// A pass over a synced server by a new store, as the next run of a host makes it, after
// `changed` items were edited by another client (0 or 1).
void CaldavPassAfterChanges(benchmark::State& state, Server& server, const std::string& taskString,
                            Scenario scenario, int changed) {
  const int count = static_cast<int>(state.range(0));
  static int edits = 0;
  for (auto _ : state) {
    state.PauseTiming();
    if (changed > 0) EditOneItemElsewhere(server, ++edits);
    auto world = std::make_unique<CaldavWorld>(server);
    const WriteStamps before = CachedItemFiles();
    const LogMark mark(server);
    state.ResumeTiming();

    // The control logs on as it is made: the listing and fetching are part of the pass.
    control::Ferrymark& control = world->NewControl(taskString);
    control.cmdSync_Click();

    state.PauseTiming();
    const Requests requests = mark.Since();
    const int fetched = FilesWritten(before, CachedItemFiles());
    Count(state, requests, fetched);
    std::string problem = CheckPassOf(control, world->boxes, world->container, world->store.Items(),
                                      scenario, count, changed);
    if (problem.empty() && requests.mostListingsOfACollection > 2) {
      problem = "a collection took " + std::to_string(requests.mostListingsOfACollection) +
                " listing requests; at most 2 are allowed";
    }
    if (problem.empty() && fetched != changed) {
      problem = "the pass fetched " + std::to_string(fetched) + " items; " +
                std::to_string(changed) + " changed on the server";
    }
    // The collections are remembered: one listing each, and the changed items' fetch.
    if (problem.empty() && requests.total > 2 + FetchedByUpload(requests)) {
      problem = "the pass sent " + std::to_string(requests.total) +
                " requests; one listing per collection and the fetches are all it needs";
    }
    if (problem.empty() && requests.puts + requests.deletes > 0) {
      problem = "a pass over unchanged items wrote to the server";
    }
    if (!problem.empty()) {
      state.SkipWithError(problem.c_str());
      break;
    }
    world.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * count);
}

void CaldavPassNothingChanged(benchmark::State& state, const ServerKind& kind) {
  const int count = static_cast<int>(state.range(0));
  CaldavPassAfterChanges(state, SyncedServer(kind, count),
                         TaskStringOf(Scenario::LinkedNoWrite, count), Scenario::LinkedNoWrite, 0);
}
void CaldavPassOneChanged(benchmark::State& state, const ServerKind& kind) {
  const int count = static_cast<int>(state.range(0));
  CaldavPassAfterChanges(state, SyncedServer(kind, count),
                         TaskStringOf(Scenario::LinkedNoWrite, count), Scenario::LinkedNoWrite, 1);
}
// Every task with a due date: the pass runs a routine for each and must still write nothing.
void CaldavPassSettledWithDueDates(benchmark::State& state, const ServerKind& kind) {
  SettledWorld& settled = SettledServer(kind, static_cast<int>(state.range(0)));
  CaldavPassAfterChanges(state, *settled.server, settled.taskString, Scenario::LinkedHostNewer, 0);
}

// Radicale's under the names they always had, another server's with its name after them
// ("CaldavPassAllNew/Cyrus/1000").
std::string NameOn(const std::string& benchmark, const ServerKind& kind) {
  return std::string(kind.name) == kRadicale.name ? benchmark : benchmark + "/" + kind.name;
}

struct CaldavBenchmark {
  const char* name;
  void (*run)(benchmark::State&, const ServerKind&);
};

// 1,000 host tasks: 2,000 items on the server. At Radicale's tens of milliseconds a PUT, an
// upload takes minutes; three repetitions give its median.
const bool kRegistered = [] {
  constexpr CaldavBenchmark kUploads[] = {{"CaldavPassAllNew", CaldavPassAllNew},
                                          {"CaldavBaselineAllNew", CaldavBaselineAllNew}};
  constexpr CaldavBenchmark kPasses[] = {
      {"CaldavPassNothingChanged", CaldavPassNothingChanged},
      {"CaldavPassOneChanged", CaldavPassOneChanged},
      {"CaldavPassSettledWithDueDates", CaldavPassSettledWithDueDates}};
  for (const ServerKind& kind : {kRadicale, kCyrus}) {
    for (const CaldavBenchmark& upload : kUploads) {
      benchmark::RegisterBenchmark(NameOn(upload.name, kind).c_str(), upload.run, kind)
          ->Arg(1000)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime()
          ->Iterations(1)
          ->Repetitions(3);
    }
    for (const CaldavBenchmark& pass : kPasses) {
      benchmark::RegisterBenchmark(NameOn(pass.name, kind).c_str(), pass.run, kind)
          ->Arg(1000)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    }
  }
  return true;
}();

}  // namespace
}  // namespace ferrymark::bench
