#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "bench_world.h"
#include "caldav_world.h"
#include "ferrymark/exchange/host_tasks.h"
#include "ferrymark/exchange/task_record.h"
#include "latency_proxy.h"
#include "temporary_folder.h"

// The CalDAV store as a user far from the server sees it: Radicale and Cyrus on loopback, each
// started by the benchmark, reached through a LatencyProxy that adds a round trip of 0, 50 or
// 100 ms to every request. A first pass of new tasks, a pass where nothing changed, a pass where
// the host changed 50 tasks, a pass that lost its cache, and beside them the bare PUTs of the
// first pass without the proxy's delay, and the same resources uploaded by vdirsyncer through
// the same proxy (when it is installed). Each reports the requests and connections that went
// through the proxy and the PUTs the server logged.
//
// FERRYMARK_BENCH_REMOTE_TASKS sets the host tasks of every benchmark here (1,000 when unset):
// `FERRYMARK_BENCH_REMOTE_TASKS=50` makes a run of a few minutes. `make bench` runs these only
// when its filter names them (BENCH_FILTER=Remote).
namespace ferrymark::bench {
namespace {

using namespace std::chrono_literals;
using stores::StoreSettings;
using stores::caldav::HttpClient;
using stores::caldav::testing::kCyrus;
using stores::caldav::testing::kRadicale;
using stores::caldav::testing::ServerKind;

constexpr int kDefaultTasks = 1000;
constexpr std::chrono::milliseconds kRoundTrips[] = {0ms, 50ms, 100ms};
// The tasks the host changed before RemoteFiftyChanged's pass (all of them when it has fewer).
constexpr int kChangedTasks = 50;

// The host tasks of every Remote benchmark: FERRYMARK_BENCH_REMOTE_TASKS, else 1,000.
int RemoteTaskCount() {
  const char* text = std::getenv("FERRYMARK_BENCH_REMOTE_TASKS");
  if (text == nullptr || *text == '\0') return kDefaultTasks;
  int count = 0;
  const char* end = text + std::strlen(text);
  const auto read = std::from_chars(text, end, count);
  if (read.ec != std::errc() || read.ptr != end || count < 1) {
    std::fprintf(stderr,
                 "FERRYMARK_BENCH_REMOTE_TASKS=%s: give the number of host tasks as a whole "
                 "number of at least 1, or leave it unset for %d\n",
                 text, kDefaultTasks);
    std::exit(EXIT_FAILURE);
  }
  return count;
}

std::chrono::milliseconds RoundTripOf(const benchmark::State& state) {
  return std::chrono::milliseconds(state.range(0));
}

int TasksOf(const benchmark::State& state) {
  return static_cast<int>(state.range(1));
}

// A proxy to the server's port ("http://127.0.0.1:PORT/").
std::unique_ptr<LatencyProxy> ProxyTo(const Server& server, std::chrono::milliseconds roundTrip) {
  const std::string& url = server.process->Url();
  const std::size_t hostStart = url.find("://") + 3;
  const std::size_t colon = url.rfind(':');
  return std::make_unique<LatencyProxy>(url.substr(hostStart, colon - hostStart),
                                        std::stoi(url.substr(colon + 1)), roundTrip);
}

// "http://127.0.0.1:PORT/" at the proxy's port.
std::string ProxyUrl(const LatencyProxy& proxy) {
  return "http://127.0.0.1:" + std::to_string(proxy.Port()) + "/";
}

// The server's URL as reached through the proxy: the same path at the proxy's origin.
std::string ThroughProxy(const std::string& url, const Server& server, const LatencyProxy& proxy) {
  return ProxyUrl(proxy) + url.substr(server.process->Url().size());
}

// The settings a user gives for the server, with the location at the proxy: the same user,
// password and collections.
StoreSettings SettingsThrough(const Server& server, const LatencyProxy& proxy) {
  StoreSettings settings = server.Settings();
  settings.location =
      "http://" + server.process->User() + "@127.0.0.1:" + std::to_string(proxy.Port()) + "/";
  return settings;
}

// What went through the proxy from here on.
class ProxyMark {
 public:
  explicit ProxyMark(const LatencyProxy& proxy)
      : proxy_(proxy), requests_(proxy.RequestsSeen()), connections_(proxy.ConnectionsAccepted()) {}
  int RequestsSince() const { return proxy_.RequestsSeen() - requests_; }
  int ConnectionsSince() const { return proxy_.ConnectionsAccepted() - connections_; }
  const LatencyProxy& Proxy() const { return proxy_; }

 private:
  const LatencyProxy& proxy_;
  int requests_;
  int connections_;
};

// Every Remote benchmark reports the same counters: the CSV output takes no counter that its
// first benchmark did not have.
void CountRemote(benchmark::State& state, const ProxyMark& through, const Requests& logged) {
  state.counters["requests"] = through.RequestsSince();
  state.counters["connections"] = through.ConnectionsSince();
  state.counters["puts"] = logged.puts;
}

// Empty when every request the server logged went through the proxy; else what went wrong.
std::string CheckThroughProxy(const ProxyMark& through, const Requests& logged) {
  if (const std::string failure = through.Proxy().ServerFailure(); !failure.empty()) {
    return failure;
  }
  if (through.RequestsSince() < logged.total) {
    return "the server logged " + std::to_string(logged.total) + " requests and only " +
           std::to_string(through.RequestsSince()) +
           " went through the proxy: the client reached the server another way";
  }
  return {};
}

// Empty when the client opened no more connections than it keeps requests in flight, on a server
// that keeps its connections (Radicale closes each after its answer); else what went wrong.
std::string CheckConnections(const ServerKind& kind, const ProxyMark& through) {
  const auto most = static_cast<int>(stores::caldav::HttpOptions{}.mostInFlight);
  if (std::string_view(kind.name) == kRadicale.name || through.ConnectionsSince() <= most) {
    return {};
  }
  return "the client opened " + std::to_string(through.ConnectionsSince()) +
         " connections to a server that keeps them, with at most " + std::to_string(most) +
         " requests in flight";
}

// The first problem of those found, in order; empty when there is none.
std::string FirstOf(std::initializer_list<std::string> problems) {
  for (const std::string& problem : problems) {
    if (!problem.empty()) return problem;
  }
  return {};
}

// The host's tasks with a result string applied, as a host does after a pass.
std::string Applied(const std::string& taskString, const std::string& result) {
  auto host = exchange::HostTasksOf(taskString);
  exchange::ApplyResultString(host, result);
  return exchange::TaskStringOf(host);
}

// The task items and appointments the world's pass created or updated.
int ItemsWritten(const CaldavWorld& world) {
  const auto& writes = world.store.Writes();
  return writes.taskItemsCreated + writes.taskItemsUpdated + writes.appointmentsCreated +
         writes.appointmentsUpdated;
}

// Passes through the proxy over the settled server until one writes nothing, each result
// applied to the host's tasks: the cache as the last run along this way left it. Empty when one
// wrote nothing; else what went wrong.
std::string SettleThrough(SettledWorld& settled, const StoreSettings& settings,
                          const LatencyProxy& proxy) {
  constexpr int kMostPasses = 3;
  for (int pass = 0; pass < kMostPasses; ++pass) {
    CaldavWorld world(settings);
    control::Ferrymark& control = world.NewControl(settled.taskString);
    control.cmdSync_Click();
    if (world.container.errors > 0 || world.container.ranOnce != 1) {
      return FirstOf({proxy.ServerFailure(), "a pass through the proxy did not complete"});
    }
    settled.taskString = Applied(settled.taskString, control.Tasking());
    if (ItemsWritten(world) == 0) return {};
  }
  return "passes through the proxy still wrote to the server after " + std::to_string(kMostPasses) +
         " passes: the host's tasks do not settle";
}

// The settled server of `count` tasks behind a proxy at the benchmark's round trip, with the
// cache as passes through that proxy leave it; `problem` says what went wrong, empty when nothing.
struct SettledRemote {
  SettledRemote(const benchmark::State& state, const ServerKind& kind, int count)
      : settled(SettledServer(kind, count)),
        proxy(ProxyTo(*settled.server, RoundTripOf(state))),
        settings(SettingsThrough(*settled.server, *proxy)),
        problem(SettleThrough(settled, settings, *proxy)) {}

  SettledWorld& settled;
  std::unique_ptr<LatencyProxy> proxy;
  StoreSettings settings;
  std::string problem;
};

// The host's tasks with `changed` of them, spread over the list, given a new title and a time
// later than any pass wrote: each of their task items and appointments is to be written again.
std::string HostChanged(const std::string& taskString, int changed, int edit) {
  auto host = exchange::HostTasksOf(taskString);
  const int count = static_cast<int>(host.size());
  const DateTime when = DateTime::FromSeconds(StartOfRun().Seconds() + 2 * 86400 + 60 * edit);
  for (int k = 0; k < changed; ++k) {
    const int position = k * count / changed;
    auto& task = host[static_cast<std::size_t>(position)];
    task[exchange::field::title] =
        "Task " + std::to_string(position) + ", edit " + std::to_string(edit);
    task[exchange::field::mod_Time] = BenchLocale().Render(when);
  }
  return exchange::TaskStringOf(host);
}

// Empty when a pass after the host changed `changed` of `count` tasks wrote each of their task
// items and appointments with one PUT, and nothing else; else what went wrong.
std::string CheckChangedPass(CaldavWorld& world, const Requests& requests, int count, int changed) {
  if (std::string problem = CheckPassOf(*world.control, world.boxes, world.container,
                                        world.store.Items(), Scenario::LinkedHostNewer, count);
      !problem.empty()) {
    return problem;
  }
  const auto& writes = world.store.Writes();
  if (writes.taskItemsUpdated != changed || writes.appointmentsUpdated != changed ||
      writes.taskItemsCreated + writes.appointmentsCreated != 0) {
    return "the pass updated " + std::to_string(writes.taskItemsUpdated) + " task items and " +
           std::to_string(writes.appointmentsUpdated) + " appointments and created " +
           std::to_string(writes.taskItemsCreated + writes.appointmentsCreated) + " items; " +
           std::to_string(changed) + " tasks changed";
  }
  if (requests.puts != 2 * changed || requests.deletes != 0) {
    return "the pass sent " + std::to_string(requests.puts) + " PUTs and " +
           std::to_string(requests.deletes) + " DELETEs for " + std::to_string(2 * changed) +
           " changed items";
  }
  return {};
}

// The control's making (discovery, listing the empty collections) and its first pass of new
// tasks with due dates: a task item and an appointment for each, 2N PUTs.
void RemoteFirstUpload(benchmark::State& state, const ServerKind& kind) {
  const int count = TasksOf(state);
  const std::string taskString = TaskStringOf(Scenario::AllNew, count);
  for (auto _ : state) {
    state.PauseTiming();
    auto server = std::make_unique<Server>(kind);
    auto proxy = ProxyTo(*server, RoundTripOf(state));
    auto world = std::make_unique<CaldavWorld>(SettingsThrough(*server, *proxy));
    const LogMark mark(*server);
    const ProxyMark through(*proxy);
    state.ResumeTiming();

    world->NewControl(taskString).cmdSync_Click();

    state.PauseTiming();
    const Requests requests = mark.Since();
    CountRemote(state, through, requests);
    if (const std::string problem =
            FirstOf({CheckThroughProxy(through, requests), CheckConnections(kind, through),
                     CheckUpload(*world, requests, count)});
        !problem.empty()) {
      state.SkipWithError(problem.c_str());
      break;
    }
    LastUpload(kind) = ReadBack(*server);
    world.reset();
    proxy.reset();
    server.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * count);
}

// The floor under the first upload: the same resources PUT one after the other by the store's
// own Collection::Put on one kept connection, through the proxy without delay: the server's own
// time.
void RemoteBareLoop(benchmark::State& state, const ServerKind& kind) {
  const int count = TasksOf(state);
  for (auto _ : state) {
    state.PauseTiming();
    const std::vector<Uploaded>& resources = UploadOf(kind, count);
    auto server = std::make_unique<Server>(kind);
    auto proxy = ProxyTo(*server, RoundTripOf(state));
    auto http = std::make_unique<HttpClient>(ProxyUrl(*proxy), ClientOptions(*server->process));
    BareCollections collections =
        CollectionsAt(*http, ThroughProxy(server->process->HomeUrl(), *server, *proxy));
    const LogMark mark(*server);
    const ProxyMark through(*proxy);
    state.ResumeTiming();

    PutEach(collections, resources);

    state.PauseTiming();
    const Requests requests = mark.Since();
    CountRemote(state, through, requests);
    const std::string problem = FirstOf(
        {CheckThroughProxy(through, requests),
         requests.puts == 2 * count ? ""
                                    : "the server logged " + std::to_string(requests.puts) +
                                          " PUTs of " + std::to_string(2 * count) + " resources"});
    if (!problem.empty()) {
      state.SkipWithError(problem.c_str());
      break;
    }
    collections.clear();
    http.reset();
    proxy.reset();
    server.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * count);
}

// A new store and control (the next run of a host) over the server two passes of tasks with due
// dates left, nothing changed on either side: the listings, and no write.
void RemoteUnchangedPass(benchmark::State& state, const ServerKind& kind) {
  const int count = TasksOf(state);
  SettledRemote remote(state, kind, count);
  if (!remote.problem.empty()) {
    state.SkipWithError(remote.problem.c_str());
    return;
  }
  SettledWorld& settled = remote.settled;
  const StoreSettings& settings = remote.settings;
  for (auto _ : state) {
    state.PauseTiming();
    auto world = std::make_unique<CaldavWorld>(settings);
    const WriteStamps before = CachedItemFiles();
    const LogMark mark(*settled.server);
    const ProxyMark through(*remote.proxy);
    state.ResumeTiming();

    world->NewControl(settled.taskString).cmdSync_Click();

    state.PauseTiming();
    const Requests requests = mark.Since();
    const int fetched = FilesWritten(before, CachedItemFiles());
    CountRemote(state, through, requests);
    if (const std::string problem = FirstOf(
            {CheckThroughProxy(through, requests),
             CheckPassOverSynced(*world, requests, fetched, Scenario::LinkedHostNewer, count, 0)});
        !problem.empty()) {
      state.SkipWithError(problem.c_str());
      break;
    }
    world.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * count);
}

// A new store and control over the settled server after the host changed 50 tasks: a task item
// and an appointment written for each, 100 PUTs. The result is applied to the host's tasks, so
// the server stands settled again for the next pass.
void RemoteFiftyChanged(benchmark::State& state, const ServerKind& kind) {
  const int count = TasksOf(state);
  const int changed = std::min(kChangedTasks, count);
  static int edits = 0;
  SettledRemote remote(state, kind, count);
  if (!remote.problem.empty()) {
    state.SkipWithError(remote.problem.c_str());
    return;
  }
  SettledWorld& settled = remote.settled;
  const StoreSettings& settings = remote.settings;
  for (auto _ : state) {
    state.PauseTiming();
    settled.taskString = HostChanged(settled.taskString, changed, ++edits);
    auto world = std::make_unique<CaldavWorld>(settings);
    const LogMark mark(*settled.server);
    const ProxyMark through(*remote.proxy);
    state.ResumeTiming();

    control::Ferrymark& control = world->NewControl(settled.taskString);
    control.cmdSync_Click();

    state.PauseTiming();
    const Requests requests = mark.Since();
    CountRemote(state, through, requests);
    if (const std::string problem =
            FirstOf({CheckThroughProxy(through, requests), CheckConnections(kind, through),
                     CheckChangedPass(*world, requests, count, changed)});
        !problem.empty()) {
      state.SkipWithError(problem.c_str());
      break;
    }
    settled.taskString = Applied(settled.taskString, control.Tasking());
    world.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * count);
}

// Empty when a pass over the settled server with its cache lost went through, wrote nothing and
// fetched the items with calendar-multigets; else what went wrong.
std::string CheckFullFetch(CaldavWorld& world, const Requests& requests) {
  if (world.container.errors > 0 || world.container.ranOnce != 1) {
    return "the pass did not complete";
  }
  if (ItemsWritten(world) != 0 || requests.puts + requests.deletes != 0) {
    return "a pass over the settled server with its cache lost wrote to it (" +
           std::to_string(requests.puts) + " PUTs, " + std::to_string(requests.deletes) +
           " DELETEs)";
  }
  if (requests.multigets == 0) return "the pass with its cache lost fetched no item by multiget";
  return {};
}

// A new store and control over the settled server after the store's cache was lost, as a second
// computer's first pass finds it: discovery, a full listing of each collection and every item
// fetched, nothing written.
void RemoteLostCache(benchmark::State& state, const ServerKind& kind) {
  const int count = TasksOf(state);
  SettledRemote remote(state, kind, count);
  if (!remote.problem.empty()) {
    state.SkipWithError(remote.problem.c_str());
    return;
  }
  SettledWorld& settled = remote.settled;
  const StoreSettings& settings = remote.settings;
  for (auto _ : state) {
    state.PauseTiming();
    for (const auto& entry : std::filesystem::directory_iterator(CacheFolder())) {
      std::filesystem::remove_all(entry.path());
    }
    auto world = std::make_unique<CaldavWorld>(settings);
    const LogMark mark(*settled.server);
    const ProxyMark through(*remote.proxy);
    state.ResumeTiming();

    world->NewControl(settled.taskString).cmdSync_Click();

    state.PauseTiming();
    const Requests requests = mark.Since();
    CountRemote(state, through, requests);
    if (const std::string problem =
            FirstOf({CheckThroughProxy(through, requests), CheckFullFetch(*world, requests)});
        !problem.empty()) {
      state.SkipWithError(problem.c_str());
      break;
    }
    world.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * count);
}

// The program vdirsyncer, when it is installed; empty when not.
std::string VdirsyncerProgram() {
  for (const char* path : {"/usr/bin/vdirsyncer", "/usr/local/bin/vdirsyncer"}) {
    if (::access(path, X_OK) == 0) return path;
  }
  return {};
}

// Runs the program with its arguments and the environment given, its output to `log`; empty
// when it exited with status 0, else what went wrong.
std::string RunProgram(const std::vector<std::string>& arguments,
                       const std::vector<std::string>& environment,
                       const std::filesystem::path& log) {
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& variable : environment) envp.push_back(const_cast<char*>(variable.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                   O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  pid_t child = 0;
  const int spawned =
      posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return arguments[0] + " could not start: " + std::strerror(spawned);
  int status = 0;
  if (::waitpid(child, &status, 0) < 0) return arguments[0] + ": waitpid failed";
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  std::ifstream in(log, std::ios::binary);
  const std::string output((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  constexpr std::size_t kShown = 600;
  return arguments[0] + " " + arguments.back() + " failed (wait status " + std::to_string(status) +
         "); the end of its output: " +
         output.substr(output.size() > kShown ? output.size() - kShown : 0);
}

// A vdirsyncer configuration that syncs a folder of resources for each benchmark collection
// with that collection at `collectionUrl(name)`, the password (when the server takes one) from
// the environment variable FERRYMARK_BENCH_PASSWORD, never from the file.
std::string VdirsyncerConfig(const std::filesystem::path& folder, const std::string& user,
                             bool password,
                             const std::function<std::string(const std::string&)>& collectionUrl) {
  std::string config = "[general]\nstatus_path = \"" + (folder / "status").string() + "/\"\n";
  for (const char* name : kCollections) {
    const std::string local = std::string("local_") + name;
    const std::string remote = std::string("remote_") + name;
    config += std::string("\n[pair ") + name + "]\na = \"" + local + "\"\nb = \"" + remote +
              "\"\ncollections = null\nconflict_resolution = \"a wins\"\n";
    config += "\n[storage " + local + "]\ntype = \"filesystem\"\npath = \"" +
              (folder / "local" / name).string() + "/\"\nfileext = \".ics\"\n";
    config += "\n[storage " + remote + "]\ntype = \"caldav\"\nurl = \"" + collectionUrl(name) +
              "\"\n";
    if (!user.empty()) config += "username = \"" + user + "\"\n";
    if (password) {
      config += "password.fetch = [\"command\", \"printenv\", \"FERRYMARK_BENCH_PASSWORD\"]\n";
    }
  }
  return config;
}

// vdirsyncer uploading the first pass's resources into the empty collections through the same
// proxy: the resources as a folder of files a collection, `vdirsyncer discover` before the timed
// part and `vdirsyncer sync` in it, as a user of that program syncs.
void RemoteVdirsyncerUpload(benchmark::State& state, const ServerKind& kind) {
  const int count = TasksOf(state);
  const std::string program = VdirsyncerProgram();
  for (auto _ : state) {
    state.PauseTiming();
    const std::vector<Uploaded>& resources = UploadOf(kind, count);
    auto server = std::make_unique<Server>(kind);
    auto proxy = ProxyTo(*server, RoundTripOf(state));
    auto temporary = std::make_unique<ferrymark::testing::TemporaryFolder>("ferrymark-bench-vdirsyncer");
    const std::filesystem::path folder = temporary->Path();
    for (const char* name : kCollections) {
      std::filesystem::create_directories(folder / "local" / name);
    }
    for (const Uploaded& resource : resources) {
      std::ofstream(folder / "local" / resource.collection / resource.name,
                    std::ios::binary)
          << resource.text;
    }
    const std::filesystem::path config = folder / "config";
    std::ofstream(config) << VdirsyncerConfig(
        folder, server->process->User(), !server->process->Password().empty(),
        [&](const std::string& name) {
          return ThroughProxy(server->CollectionUrl(name), *server, *proxy);
        });
    const std::vector<std::string> environment = {
        "HOME=" + folder.string(), "PATH=/usr/bin:/bin", "LANG=C.UTF-8",
        "FERRYMARK_BENCH_PASSWORD=" + server->process->Password()};
    const std::filesystem::path log = folder / "vdirsyncer.log";
    std::string problem =
        RunProgram({program, "-c", config.string(), "discover"}, environment, log);
    const LogMark mark(*server);
    const ProxyMark through(*proxy);
    if (problem.empty()) {
      state.ResumeTiming();
      problem = RunProgram({program, "-c", config.string(), "sync"}, environment, log);
      state.PauseTiming();
    }
    const Requests requests = mark.Since();
    CountRemote(state, through, requests);
    problem = FirstOf(
        {problem, CheckThroughProxy(through, requests),
         requests.puts == 2 * count ? ""
                                    : "the server logged " + std::to_string(requests.puts) +
                                          " PUTs of " + std::to_string(2 * count) + " resources"});
    if (!problem.empty()) {
      state.SkipWithError(problem.c_str());
      break;
    }
    proxy.reset();
    server.reset();
    temporary.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * count);
}

struct RemoteBenchmark {
  const char* name;
  void (*run)(benchmark::State&, const ServerKind&);
  bool delayed;  // run at every round trip; else at 0 only
};

// "RemoteFirstUpload/Radicale/rtt_ms:50/tasks:1000". One iteration a repetition: an upload of
// 1,000 tasks at 100 ms takes minutes.
const bool kRegistered = [] {
  const int tasks = RemoteTaskCount();
  constexpr RemoteBenchmark kBenchmarks[] = {
      {"RemoteFirstUpload", RemoteFirstUpload, true},
      {"RemoteBareLoop", RemoteBareLoop, false},
      {"RemoteUnchangedPass", RemoteUnchangedPass, true},
      {"RemoteFiftyChanged", RemoteFiftyChanged, true},
      {"RemoteLostCache", RemoteLostCache, true},
      {"RemoteVdirsyncerUpload", RemoteVdirsyncerUpload, true},
  };
  for (const ServerKind& kind : {kRadicale, kCyrus}) {
    for (const RemoteBenchmark& remote : kBenchmarks) {
      if (remote.run == RemoteVdirsyncerUpload && VdirsyncerProgram().empty()) continue;
      auto* registered = benchmark::RegisterBenchmark(
                             (std::string(remote.name) + "/" + kind.name).c_str(), remote.run, kind)
                             ->ArgNames({"rtt_ms", "tasks"})
                             ->Unit(benchmark::kMillisecond)
                             ->UseRealTime()
                             ->Iterations(1);
      for (const std::chrono::milliseconds roundTrip : kRoundTrips) {
        if (remote.delayed || roundTrip == 0ms) registered->Args({roundTrip.count(), tasks});
      }
    }
  }
  return true;
}();

}  // namespace
}  // namespace ferrymark::bench
