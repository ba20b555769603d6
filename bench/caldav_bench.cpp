#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench_world.h"
#include "caldav_world.h"
#include "ferrymark/outlook/objects.h"
#include "ferrymark/stores/caldav/store.h"
#include "stores/caldav/collection.h"
#include "write_stamps.h"

// The CalDAV store against Radicale and Cyrus IMAP's CalDAV on loopback, each started by the
// benchmark itself: a first pass of new tasks beside bare PUTs of the same resources, and the
// passes that follow it, counted in requests as the server logs them. The server's own cost per
// request is the floor of every figure here: an upload takes minutes, so each runs once per
// repetition, and `make bench` runs these only when its filter names them.
namespace ferrymark::bench {
namespace {

namespace fs = std::filesystem;
using stores::caldav::CaldavStore;
using stores::caldav::Collection;
using stores::caldav::CollectionOptions;
using stores::caldav::testing::kCyrus;
using stores::caldav::testing::kRadicale;
using stores::caldav::testing::ServerKind;

// Every CalDAV benchmark reports the same counters: the CSV output takes no counter that its
// first benchmark did not have.
void Count(benchmark::State& state, const Requests& requests, int fetched) {
  state.counters["requests"] = requests.total;
  state.counters["puts"] = requests.puts;
  state.counters["listings_per_collection"] = requests.mostListingsOfACollection;
  state.counters["multigets"] = requests.multigets;
  state.counters["fetched"] = fetched;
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
    const std::vector<Uploaded>& resources = UploadOf(kind, count);
    auto server = std::make_unique<Server>(kind);
    BareCollections collections = CollectionsAt(server->http, server->process->HomeUrl());
    const LogMark mark(*server);
    state.ResumeTiming();

    PutEach(collections, resources);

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
    world->NewControl(taskString).cmdSync_Click();

    state.PauseTiming();
    const Requests requests = mark.Since();
    const int fetched = FilesWritten(before, CachedItemFiles());
    Count(state, requests, fetched);
    const std::string problem =
        CheckPassOverSynced(*world, requests, fetched, scenario, count, changed);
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
