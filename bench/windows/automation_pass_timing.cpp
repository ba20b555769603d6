// Passes of the command-line host's control over the engine itself and over the test double of
// the client, in process and across processes, timed under Wine. Google Benchmark has no
// Windows build here: each pass runs a few times and the median is reported, with the calls
// the double served per task.
//
//   automation-pass-timing [tasks] [repetitions] [local-server-tasks]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench_world.h"
#include "ferrymark/outlook/objects.h"
#include "ferrymark/stores/automation/store.h"
#include "reach.h"

namespace ferrymark::bench {
namespace {

using automation_testing::DoubleCounts;
using automation_testing::Reach;
using automation_testing::ReadDoubleCounts;
using automation_testing::ScopedEnvironment;

// One store reached one way, kept for the two passes of a run.
struct TimedWorld {
  TimedWorld(Reach reach, bool indexedLookup) : reach(reach) {
    outlook::RegisterHelperClasses(factory);
    if (reach == Reach::Engine) {
      store.SetIndexedLookup(indexedLookup);
      store.RegisterApplication(factory);
      return;
    }
    const auto server = reach == Reach::InProcess ? stores::automation::ServerKind::InProcess
                                                  : stores::automation::ServerKind::LocalServer;
    factory.Register(std::string(outlook::kApplicationClass), [server] {
      return stores::automation::ConnectApplication(server, BenchLocale());
    });
    // Held, so that the double keeps one store for both passes.
    kept = stores::automation::ConnectApplication(server, BenchLocale());
  }

  DoubleCounts Counts() { return kept ? ReadDoubleCounts(*kept) : DoubleCounts{}; }

  Reach reach;
  FixedClock clock{StartOfRun()};
  stores::memory::Store store{clock, BenchLocale()};
  ObjectFactory factory;
  std::shared_ptr<outlook::Application> kept;
};

struct PassFigures {
  double milliseconds = 0;
  DoubleCounts calls;  // served by the double during the pass
};

PassFigures TimedPass(TimedWorld& world, const std::string& taskString) {
  QuietContainer container;
  CountingBoxes boxes;
  ScreenView view;
  auto control = NewReadyControl(container, world.factory, boxes, world.clock, view, taskString);
  const DoubleCounts before = world.Counts();
  const auto start = std::chrono::steady_clock::now();
  control->cmdSync_Click();
  const auto end = std::chrono::steady_clock::now();
  const DoubleCounts after = world.Counts();
  if (boxes.shown > 0 || container.ranOnce != 1) {
    std::fprintf(stderr, "the pass did not complete: %s\n", boxes.lastPrompt.c_str());
    std::exit(1);
  }
  // Less the one call and one lookup of reading the counts.
  return {std::chrono::duration<double, std::milli>(end - start).count(),
          {after.invokes - before.invokes - 1, after.nameLookups - before.nameLookups - 1,
           after.enumeratorSteps - before.enumeratorSteps}};
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Runs of a first pass (every task new) and a second (the same tasks, now linked).
void Report(const char* name, Reach reach, bool indexedLookup, int tasks, int repetitions) {
  const std::string taskString = TaskStringOf(Scenario::AllNew, tasks);
  std::vector<double> first;
  std::vector<double> second;
  PassFigures firstCalls;
  PassFigures secondCalls;
  for (int run = 0; run < repetitions; ++run) {
    TimedWorld world(reach, indexedLookup);
    firstCalls = TimedPass(world, taskString);
    secondCalls = TimedPass(world, taskString);
    first.push_back(firstCalls.milliseconds);
    second.push_back(secondCalls.milliseconds);
  }
  for (const auto& [pass, times, figures] :
       {std::tuple{"first", first, firstCalls}, std::tuple{"second", second, secondCalls}}) {
    std::printf("%-22s %-6s pass %5d tasks: median %10.1f ms of %d", name, pass, tasks,
                Median(times), repetitions);
    if (reach != Reach::Engine) {
      const double perTask = tasks;
      std::printf("; per task %.1f Invoke, %.3f GetIDsOfNames, %.1f enumerator steps (%llu names)",
                  static_cast<double>(figures.calls.invokes) / perTask,
                  static_cast<double>(figures.calls.nameLookups) / perTask,
                  static_cast<double>(figures.calls.enumeratorSteps) / perTask,
                  static_cast<unsigned long long>(figures.calls.nameLookups));
    }
    std::printf("\n");
    std::fflush(stdout);
  }
}

}  // namespace
}  // namespace ferrymark::bench

int main(int argc, char** argv) {
  using namespace ferrymark::bench;
  const int tasks = argc > 1 ? std::atoi(argv[1]) : 1000;
  const int repetitions = argc > 2 ? std::atoi(argv[2]) : 5;
  const int serverTasks = argc > 3 ? std::atoi(argv[3]) : 100;
  // The double's clock stands where the engine's does, so both passes do the same work.
  ScopedEnvironment now("FERRYMARK_DOUBLE_NOW", std::to_string(StartOfRun().Seconds()));

  Report("engine, indexed lookup", Reach::Engine, true, tasks, repetitions);
  Report("engine, visiting", Reach::Engine, false, tasks, repetitions);
  Report("double in process", Reach::InProcess, false, tasks, repetitions);
  if (serverTasks > 0) {
    Report("engine, visiting", Reach::Engine, false, serverTasks, repetitions);
    Report("double, local server", Reach::LocalServer, false, serverTasks, 1);
  }
  return 0;
}
