#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <tuple>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <memory>
#include <utility>
#include <vector>

#include "bench_world.h"
#include "ferrymark/exchange/host_tasks.h"
#include "ferrymark/exchange/task_string.h"
#include "ferrymark/outlook/objects.h"
#include "ferrymark/stores/vdir/store.h"
#include "stores/ical/ical.h"
#include "stores/memory/engine.h"
#include "stores/vdir/file_stamps.h"
#include "stores/vdir/held_folder.h"
#include "stores/vdir/item_files.h"
#include "write_stamps.h"

// The iCalendar store on the disk: loading a store folder, whole passes over it, and beside
// them the same baseline as in memory, whose bare Saves here carry every durability cost of a
// write.
namespace ferrymark::bench {
namespace {

namespace fs = std::filesystem;
using stores::memory::ItemKind;
using stores::vdir::VdirStore;

// On the disk whose costs are measured: FERRYMARK_BENCH_STORES, else the temporary folder.
const fs::path& BenchRoot() {
  static const struct Root {
    Root() {
      const char* chosen = std::getenv("FERRYMARK_BENCH_STORES");
      path = chosen != nullptr && *chosen != '\0'
                 ? fs::path(chosen)
                 : fs::temp_directory_path() / ("ferrymark-bench-" + std::to_string(::getpid()));
      fs::remove_all(path);
      fs::create_directories(path);
    }
    ~Root() {
      std::error_code ignored;
      fs::remove_all(path, ignored);
    }
    fs::path path;
  } root;
  return root.path;
}

// A store folder for the scenario, written once a run through the store itself, every item
// saved at the time its host task expects.
const fs::path& StoreFolder(Scenario scenario, int count) {
  static std::map<std::pair<Scenario, int>, fs::path> made;
  fs::path& folder = made[{scenario, count}];
  if (!folder.empty()) return folder;
  folder = BenchRoot() /
           ("store-" + std::to_string(static_cast<int>(scenario)) + "-" + std::to_string(count));
  FixedClock clock(StartOfRun());
  VdirStore store(folder, clock, BenchLocale(), {});
  ObjectFactory factory;
  outlook::RegisterHelperClasses(factory);
  store.RegisterApplication(factory);
  auto session = outlook::CreateApplication(factory)->GetNamespace("MAPI");
  session->Logon();
  Fill(store.Items(), scenario, count);
  SaveEveryItem(store.Items(), clock);
  session->Logoff();
  return folder;
}

// A store of one task item holding `count` user properties, each of its own name.
const fs::path& ManyPropertiesFolder(int count) {
  static std::map<int, fs::path> made;
  fs::path& folder = made[count];
  if (!folder.empty()) return folder;
  folder = BenchRoot() / ("properties-" + std::to_string(count));
  fs::create_directories(folder / "tasks");
  std::string text =
      "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Bench//EN\r\nBEGIN:VTODO\r\nUID:many\r\n";
  for (int i = 0; i < count; ++i) {
    text += "X-FERRYMARK-PROPERTY;X-NAME=Field" + std::to_string(i) +
            ";X-TYPE=20:" + std::to_string(i) + "\r\n";
  }
  text += "END:VTODO\r\nEND:VCALENDAR\r\n";
  std::ofstream(folder / "tasks" / "many.ics", std::ios::binary) << text;
  return folder;
}

// The folder a pass may change: a pass of new tasks grows its store, so it gets a fresh copy.
fs::path WorkingFolder(Scenario scenario, int count) {
  const fs::path& original = StoreFolder(scenario, count);
  if (scenario != Scenario::AllNew) return original;
  const fs::path copy = BenchRoot() / "working";
  fs::remove_all(copy);
  fs::copy(original, copy, fs::copy_options::recursive);
  return copy;
}

// A control over a store folder, its session open and its task string set.
struct VdirWorld {
  VdirWorld(const fs::path& folder, Scenario scenario, int count)
      : scenario(scenario), count(count), store(folder, clock, BenchLocale(), {}) {
    outlook::RegisterHelperClasses(factory);
    store.RegisterApplication(factory);
  }

  control::Ferrymark& NewControl(const std::string& taskString) {
    control = NewReadyControl(container, factory, boxes, clock, view, taskString);
    return *control;
  }

  Scenario scenario;
  int count;
  FixedClock clock{StartOfRun()};
  VdirStore store;
  ObjectFactory factory;
  QuietContainer container;
  CountingBoxes boxes;
  ScreenView view;
  std::unique_ptr<control::Ferrymark> control;
};

// Loading is linear in an item's size: the check for a user property named twice compared
// every name with every other, and 40,000 properties took seconds.
void VdirOpenManyUserProperties(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const fs::path& folder = ManyPropertiesFolder(count);
  const FixedClock clock(StartOfRun());
  for (auto _ : state) {
    VdirStore store(folder, clock, BenchLocale(), VdirStore::Options{.readOnly = true});
    store.Open();
    const auto tasks = store.Items().TaskItems();
    if (tasks.size() != 1 || tasks[0]->UserProperties()->Count() != count) {
      state.SkipWithError("the item did not load with every user property");
      break;
    }
  }
  state.SetComplexityN(count);
}

void WriteBack(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const bool written = fd >= 0 && ::syncfs(fd) == 0;
  if (fd >= 0) ::close(fd);
  if (!written) {
    throw std::runtime_error("cannot write the store folder " + folder.string() + " back to disk");
  }
}

// The store folder as a later pass finds it: a pass that ran once the clock had moved past its
// files' last writes has recorded them all in the store's cache.
const fs::path& SettledStoreFolder(Scenario scenario, int count) {
  static std::map<std::pair<Scenario, int>, bool> settled;
  const fs::path& folder = StoreFolder(scenario, count);
  if (settled[{scenario, count}]) return folder;
  // Files changed within the file system's timestamp granularity of their stamp are read again
  // at the next opening; past it, their stamps alone tell.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  // A session records its files in the cache as it puts its writes in place: one item saved.
  VdirWorld world(folder, scenario, count);
  auto session = outlook::CreateApplication(world.factory)->GetNamespace("MAPI");
  session->Logon();
  auto& engine = world.store.Items().GetEngine();
  engine.ObjectFor(engine.Folder(ItemKind::Task).front())->Save();
  session->Logoff();
  // A later pass finds the store's files long since on the disk. Just written, the kernel would
  // still be writing them back while they are opened, for up to half a minute at the largest
  // sizes.
  WriteBack(folder);
  settled[{scenario, count}] = true;
  return folder;
}

// The openings of 10,000 and 100,000 tasks are compared with each other, so they run on one
// processor: on this machine the two differ in speed by up to two fifths at times, and the
// scheduler may put either size on either. The last one is taken, as the first takes the
// devices' interrupts.
class OnLastProcessor {
 public:
  OnLastProcessor() {
    if (::sched_getaffinity(0, sizeof allowed_, &allowed_) != 0) return;
    int last = -1;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (CPU_ISSET(cpu, &allowed_)) last = cpu;
    }
    if (last < 0) return;
    cpu_set_t only;
    CPU_ZERO(&only);
    CPU_SET(last, &only);
    pinned_ = ::sched_setaffinity(0, sizeof only, &only) == 0;
  }
  ~OnLastProcessor() {
    if (pinned_) ::sched_setaffinity(0, sizeof allowed_, &allowed_);
  }
  OnLastProcessor(const OnLastProcessor&) = delete;
  OnLastProcessor& operator=(const OnLastProcessor&) = delete;

 private:
  cpu_set_t allowed_{};
  bool pinned_ = false;
};

void VdirOpen(benchmark::State& state) {
  const OnLastProcessor pinned;
  const int count = static_cast<int>(state.range(0));
  const fs::path& folder = SettledStoreFolder(Scenario::LinkedHostNewer, count);
  const FixedClock clock(StartOfRun());
  std::unique_ptr<VdirStore> store;
  for (auto _ : state) {
    state.PauseTiming();
    store.reset();
    state.ResumeTiming();

    store = std::make_unique<VdirStore>(folder, clock, BenchLocale(), VdirStore::Options{});
    store->Open();

    state.PauseTiming();
    if (store->Items().GetEngine().Folder(ItemKind::Task).size() !=
        static_cast<std::size_t>(count)) {
      state.SkipWithError("the store did not load every item");
      break;
    }
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * 2 * count);
}

void VdirPass(benchmark::State& state, Scenario scenario) {
  const int count = static_cast<int>(state.range(0));
  const std::string taskString = TaskStringOf(scenario, count);
  std::unique_ptr<VdirWorld> world;
  for (auto _ : state) {
    state.PauseTiming();
    // A pass of new tasks grows the store; the linked passes leave it as they found it, loaded.
    if (!world || scenario == Scenario::AllNew) {
      world.reset();
      world = std::make_unique<VdirWorld>(WorkingFolder(scenario, count), scenario, count);
    }
    control::Ferrymark& control = world->NewControl(taskString);
    state.ResumeTiming();

    control.cmdSync_Click();

    state.PauseTiming();
    if (const std::string problem = CheckPassOf(control, world->boxes, world->container,
                                                world->store.Items(), scenario, count);
        !problem.empty()) {
      state.SkipWithError(problem.c_str());
      break;
    }
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * count);
}

// The items the pass of the scenario saves, in its order, as bare objects of an open store.
std::vector<std::shared_ptr<outlook::OutlookItem>> ItemsToSave(VdirWorld& world) {
  std::vector<std::shared_ptr<outlook::OutlookItem>> items;
  auto& engine = world.store.Items().GetEngine();
  if (world.scenario == Scenario::AllNew) {
    auto application = world.store.Items().Application();
    for (int task = 0; task < world.count; ++task) {
      items.push_back(application->CreateItem(outlook::olTaskItem));
      items.push_back(application->CreateItem(outlook::olAppointmentItem));
    }
  } else if (world.scenario == Scenario::LinkedHostNewer) {
    const auto& tasks = engine.Folder(ItemKind::Task);
    const auto& appointments = engine.Folder(ItemKind::Appointment);
    for (int task = 0; task < world.count; ++task) {
      const std::size_t linked = static_cast<std::size_t>(IdentityOf(task) - 1);
      items.push_back(engine.ObjectFor(tasks[linked]));
      items.push_back(engine.ObjectFor(appointments[linked]));
    }
  }
  return items;
}

void VdirBaseline(benchmark::State& state, Scenario scenario) {
  const int count = static_cast<int>(state.range(0));
  const std::string taskString = TaskStringOf(scenario, count);
  const auto records = RecordsLike(scenario, count);
  std::unique_ptr<VdirWorld> world;
  std::shared_ptr<outlook::Namespace> session;
  std::vector<std::shared_ptr<outlook::OutlookItem>> items;
  for (auto _ : state) {
    state.PauseTiming();
    items.clear();
    session.reset();
    if (!world || scenario == Scenario::AllNew) {
      world.reset();
      world = std::make_unique<VdirWorld>(WorkingFolder(scenario, count), scenario, count);
    }
    session = outlook::CreateApplication(world->factory)->GetNamespace("MAPI");
    session->Logon();
    items = ItemsToSave(*world);
    state.ResumeTiming();

    exchange::TaskPieces pieces = exchange::SplitTaskString(taskString);
    std::string result = exchange::JoinResultString(records);
    for (const auto& item : items) item->Save();
    session->Logoff();
    benchmark::DoNotOptimize(pieces);
    benchmark::DoNotOptimize(result);

    state.PauseTiming();
    pieces = {};
    result = {};
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * count);
}

// What a pass that rewrites every item spends on seeing other programs' writes: each item file's
// stamp checked at its Save and again before its rename. Beside VdirPassLinkedHostNewer of the
// same size, it is the share of that pass the checks take.
void VdirOtherWriterChecks(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const fs::path& folder = StoreFolder(Scenario::LinkedHostNewer, count);
  // As a session checks them: by name in the collection folders it holds open.
  std::vector<stores::vdir::HeldFolder> collections;
  std::vector<std::tuple<const stores::vdir::HeldFolder*, std::string, stores::vdir::FileStamp>>
      files;
  collections.reserve(2);
  for (const char* collection : {"tasks", "calendar"}) {
    const auto& held = collections.emplace_back(stores::vdir::HeldFolder::Open(folder / collection));
    for (const auto& [name, inode] : stores::vdir::ItemFiles(held)) {
      files.emplace_back(&held, name, stores::vdir::ReadStamped(held, name).stamp);
    }
  }
  for (auto _ : state) {
    // Each pass stamps the files as it reads them.
    state.PauseTiming();
    auto checked = files;
    state.ResumeTiming();
    for (int check = 0; check < 2; ++check) {
      for (auto& [held, name, stamp] : checked) {
        if (!stores::vdir::StillAsStamped(*held, name, stamp)) {
          state.SkipWithError("a file changed under the benchmark");
          return;
        }
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * count);
}

// Opening a store whose status file, and the cache in it, is gone: every file parsed.
void VdirOpenUncached(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const fs::path& folder = SettledStoreFolder(Scenario::LinkedHostNewer, count);
  const fs::path cache = folder / ".ferrymark.sync";
  const fs::path kept = BenchRoot() / "kept.cache";
  fs::rename(cache, kept);
  const FixedClock clock(StartOfRun());
  for (auto _ : state) {
    VdirStore store(folder, clock, BenchLocale(), VdirStore::Options{.readOnly = true});
    store.Open();
    if (store.Items().GetEngine().Folder(ItemKind::Task).size() !=
        static_cast<std::size_t>(count)) {
      state.SkipWithError("the store did not load every item");
      break;
    }
  }
  fs::rename(kept, cache);
  state.SetItemsProcessed(state.iterations() * 2 * count);
}

// One run of the command-line host: its wall time and the peak resident memory of its process.
struct HostRun {
  double seconds = 0;
  double peakMegabytes = 0;
  int status = -1;
};

// The peak resident memory of a process, from its status: VmHWM, in KiB.
double PeakMegabytesOf(pid_t process) {
  std::ifstream status("/proc/" + std::to_string(process) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

// The host runs traced, so that its peak is read as it exits. The peak that wait4 reports
// would not do: a child forked from this large process starts with the benchmark's own pages.
HostRun RunHost(const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  std::string program = FERRYMARK_CLI;
  argv.push_back(program.data());
  std::vector<std::string> copies = arguments;
  for (std::string& argument : copies) argv.push_back(argument.data());
  argv.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = ::fork();
  if (child == 0) {
    const int quiet = ::open("/dev/null", O_WRONLY);
    ::dup2(quiet, STDOUT_FILENO);
    ::dup2(quiet, STDERR_FILENO);
    ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  HostRun run;
  if (child < 0) return run;
  int status = 0;
  // Stopped at its exec: from there on, stopped again as it exits.
  if (::waitpid(child, &status, 0) != child) return run;
  if (WIFSTOPPED(status)) {
    ::ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_TRACEEXIT);
    ::ptrace(PTRACE_CONT, child, nullptr, nullptr);
  }
  while (::waitpid(child, &status, 0) == child && WIFSTOPPED(status)) {
    if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
      run.peakMegabytes = PeakMegabytesOf(child);
      ::ptrace(PTRACE_CONT, child, nullptr, nullptr);
    } else {
      ::ptrace(PTRACE_CONT, child, nullptr, WSTOPSIG(status));
    }
  }
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// The command-line host's passes over a new store, each in a process of its own: the first
// creates a task item and an appointment for every host task; the second is fed the first's
// result (its task file written back) and finds every task linked. Reported: the second pass's
// wall time, and in the label each pass's wall time and peak resident memory and the second
// against the first.
void VdirHostPasses(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const fs::path taskString = BenchRoot() / "host-tasks.txt";
  const fs::path taskFile = BenchRoot() / "host-task-file.txt";
  const fs::path folder = BenchRoot() / "host-store";
  std::ofstream(taskString, std::ios::binary) << TaskStringOf(Scenario::LinkedHostNewer, count);
  const std::vector<std::string> pass = {"sync",        "--store",    folder.string(),
                                         "--task-file", taskFile.string(), "--locale",
                                         "en_US",       "--on-error", "stop"};
  HostRun first;
  HostRun second;
  for (auto _ : state) {
    fs::remove_all(folder);
    fs::copy_file(taskString, taskFile, fs::copy_options::overwrite_existing);
    first = RunHost(pass);
    // A host's next pass comes later than the file system's timestamp granularity after the
    // last: its files' stamps then tell, without reading them.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    second = RunHost(pass);
    if (first.status != 0 || second.status != 0) {
      state.SkipWithError("a pass of the command-line host failed");
      break;
    }
    state.SetIterationTime(second.seconds);
  }
  // A label, not counters: the CSV output takes no counter that the first benchmark lacked.
  char label[160];
  std::snprintf(label, sizeof label,
                "first %.2f s %.1f MB; second %.2f s %.1f MB; second/first %.2f", first.seconds,
                first.peakMegabytes, second.seconds, second.peakMegabytes,
                second.seconds / first.seconds);
  state.SetLabel(label);
  fs::remove_all(folder);
}

// The stamps of the store's item files, of both collections, and of its status file.
WriteStamps StoreWriteStamps(const fs::path& folder) {
  WriteStamps stamps;
  for (const char* collection : {"tasks", "calendar"}) {
    for (const auto& entry : fs::directory_iterator(folder / collection)) {
      NoteWriteStamp(stamps, entry.path());
    }
  }
  NoteWriteStamp(stamps, folder / ".ferrymark.sync");
  return stamps;
}

// A host's pass over its task file and store when nothing changed since its last two passes:
// every fifth task without a due date, the others each with a task item and an appointment.
// Reported: that pass's wall time; in the label, the files it wrote (none are allowed) and the
// same pass run with --dry-run, which opens the store read-only, beside it.
void VdirHostUnchangedPass(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const fs::path taskFile = BenchRoot() / "unchanged-task-file.txt";
  const fs::path folder = BenchRoot() / "unchanged-store";
  auto tasks = exchange::HostTasksOf(TaskStringOf(Scenario::LinkedHostNewer, count));
  for (std::size_t task = 4; task < tasks.size(); task += 5) {
    tasks[task][exchange::field::d_Date] = "";
  }
  std::ofstream(taskFile, std::ios::binary | std::ios::trunc) << exchange::TaskStringOf(tasks);
  fs::remove_all(folder);
  std::vector<std::string> pass = {"sync",        "--store",    folder.string(),
                                   "--task-file", taskFile.string(), "--locale",
                                   "en_US",       "--on-error", "stop"};
  std::vector<std::string> readOnlyPass = pass;
  readOnlyPass.push_back("--dry-run");
  if (RunHost(pass).status != 0 || RunHost(pass).status != 0) {
    state.SkipWithError("a first pass of the command-line host failed");
    return;
  }
  // Past the file system's timestamp granularity, the files' stamps alone tell.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  WriteBack(folder);
  HostRun unchanged;
  HostRun readOnly;
  int written = 0;
  for (auto _ : state) {
    const auto before = StoreWriteStamps(folder);
    unchanged = RunHost(pass);
    written = FilesWritten(before, StoreWriteStamps(folder));
    readOnly = RunHost(readOnlyPass);
    if (unchanged.status != 0 || readOnly.status != 0) {
      state.SkipWithError("a pass of the command-line host failed");
      break;
    }
    if (written != 0) {
      state.SkipWithError(("a pass over unchanged data wrote " + std::to_string(written) +
                           " files")
                              .c_str());
      break;
    }
    state.SetIterationTime(unchanged.seconds);
  }
  char label[160];
  std::snprintf(label, sizeof label, "files written %d; read-only %.2f s; unchanged/read-only %.2f",
                written, readOnly.seconds, unchanged.seconds / readOnly.seconds);
  state.SetLabel(label);
  fs::remove_all(folder);
}

void VdirPassAllNew(benchmark::State& state) {
  VdirPass(state, Scenario::AllNew);
}
void VdirPassLinkedNoWrite(benchmark::State& state) {
  VdirPass(state, Scenario::LinkedNoWrite);
}
void VdirPassLinkedHostNewer(benchmark::State& state) {
  VdirPass(state, Scenario::LinkedHostNewer);
}
void VdirBaselineAllNew(benchmark::State& state) {
  VdirBaseline(state, Scenario::AllNew);
}
void VdirBaselineLinkedNoWrite(benchmark::State& state) {
  VdirBaseline(state, Scenario::LinkedNoWrite);
}
void VdirBaselineLinkedHostNewer(benchmark::State& state) {
  VdirBaseline(state, Scenario::LinkedHostNewer);
}

// 5000 tasks are the 10,000 items of the targets: a store of that many, a pass writing them.
void Sizes(benchmark::internal::Benchmark* benchmark) {
  benchmark->Arg(1000)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(VdirOpen)->Apply(Sizes);
// The largest sizes take minutes to set up: `make bench` leaves them out unless BENCH_FILTER
// names them (Large).
BENCHMARK(VdirOpen)->Name("VdirOpenLarge")->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(VdirOpenUncached)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(VdirHostPasses)
    ->Arg(20000)
    ->Iterations(1)
    ->Repetitions(3)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
BENCHMARK(VdirHostPasses)
    ->Name("VdirHostPassesLarge")
    ->Arg(100000)
    ->Iterations(1)
    ->Repetitions(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
BENCHMARK(VdirHostUnchangedPass)
    ->Arg(20000)
    ->Iterations(1)
    ->Repetitions(3)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
BENCHMARK(VdirOpenManyUserProperties)
    ->RangeMultiplier(4)
    ->Range(2500, 40000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);
BENCHMARK(VdirPassAllNew)->Apply(Sizes);
BENCHMARK(VdirBaselineAllNew)->Apply(Sizes);
BENCHMARK(VdirPassLinkedNoWrite)->Apply(Sizes);
BENCHMARK(VdirBaselineLinkedNoWrite)->Apply(Sizes);
BENCHMARK(VdirPassLinkedHostNewer)->Apply(Sizes);
BENCHMARK(VdirBaselineLinkedHostNewer)->Apply(Sizes);
BENCHMARK(VdirOtherWriterChecks)->Apply(Sizes);

// An item with one property line of n bytes, read as the stores read item text: the line
// reader's cost grows with the line's length, not with its square.
void ItemWithALongLine(benchmark::State& state) {
  const std::string text =
      "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VTODO\r\nUID:a\r\nDESCRIPTION:" +
      std::string(static_cast<std::size_t>(state.range(0)), 'x') +
      "\r\nEND:VTODO\r\nEND:VCALENDAR\r\n";
  for (auto _ : state) benchmark::DoNotOptimize(stores::ical::ParseText(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(ItemWithALongLine)
    ->Arg(1 << 20)
    ->Arg(4 << 20)
    ->Arg(16 << 20)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ferrymark::bench

