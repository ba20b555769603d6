/*
 * Compares a full sync with its string handling and saves done alone, per scenario and size. Pass
 * clicks sync on a new control over a PassWorld and checks the outcome; Baseline takes the same
 * kind of world but calls the exchange functions and Save directly. Both build worlds and items
 * with the clock stopped and are registered over the same sizes, so rows of equal scenario and
 * count can be compared.
 */
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "bench_world.h"
#include "ferrymark/exchange/task_string.h"
#include "stores/memory/engine.h"

// Whole passes in the in-memory store, each beside its baseline: splitting the same task string,
// joining as many records as the pass returns and one bare Save of every item the pass writes.
namespace ferrymark::bench {
namespace {

using stores::memory::ItemKind;

void Pass(benchmark::State& state, Scenario scenario) {
  const int count = static_cast<int>(state.range(0));
  std::unique_ptr<PassWorld> world;
  for (auto _ : state) {
    state.PauseTiming();
    // A pass of new tasks grows the store; the linked passes leave it as they found it.
    if (!world || scenario == Scenario::AllNew) {
      // Dropped first, since the assignment below would otherwise build the new world while the
      // old one is still alive, holding two at once.
      world.reset();
      world = std::make_unique<PassWorld>(scenario, count);
    }
    control::Ferrymark& control = world->NewControl();
    state.ResumeTiming();

    control.cmdSync_Click();

    state.PauseTiming();
    if (const std::string problem = world->CheckPass(); !problem.empty()) {
      state.SkipWithError(problem.c_str());
      // SkipWithError only marks the run as failed; the loop has to be left explicitly.
      break;
    }
    state.ResumeTiming();
  }
  // Counts host tasks, not saved items: 1,000 new tasks count as 1,000 although Baseline saves
  // 2,000 items for them.
  state.SetItemsProcessed(state.iterations() * count);
}

// The items a pass of the scenario saves, in the order it saves them, as bare objects.
std::vector<std::shared_ptr<outlook::OutlookItem>> ItemsToSave(PassWorld& world) {
  std::vector<std::shared_ptr<outlook::OutlookItem>> items;
  auto& engine = world.store.GetEngine();
  if (world.scenario == Scenario::AllNew) {
    auto application = world.store.Application();
    for (int task = 0; task < world.count; ++task) {
      items.push_back(application->CreateItem(outlook::olTaskItem));
      items.push_back(application->CreateItem(outlook::olAppointmentItem));
    }
  } else if (world.scenario == Scenario::LinkedHostNewer) {
    const auto& tasks = engine.Folder(ItemKind::Task);
    const auto& appointments = engine.Folder(ItemKind::Appointment);
    for (int task = 0; task < world.count; ++task) {
      // Identities start at 1 and positions at 0, so identity 1 is position 0. The same position
      // serves both folders, which relies on each holding its items in identity order.
      const std::size_t linked = static_cast<std::size_t>(IdentityOf(task) - 1);
      items.push_back(engine.ObjectFor(tasks[linked]));
      items.push_back(engine.ObjectFor(appointments[linked]));
    }
  }
  // Still empty for LinkedNoWrite, whose baseline is therefore the split and the join alone.
  return items;
}

void Baseline(benchmark::State& state, Scenario scenario) {
  const int count = static_cast<int>(state.range(0));
  std::unique_ptr<PassWorld> world;
  std::vector<exchange::sTask> records;
  std::vector<std::shared_ptr<outlook::OutlookItem>> items;
  for (auto _ : state) {
    state.PauseTiming();
    // Releases the last iteration's items before the world they came from is destroyed below.
    items.clear();
    if (!world || scenario == Scenario::AllNew) {
      world.reset();
      world = std::make_unique<PassWorld>(scenario, count);
      records = RecordsLike(scenario, count);
    }
    items = ItemsToSave(*world);
    state.ResumeTiming();

    exchange::TaskPieces pieces = exchange::SplitTaskString(world->taskString);
    std::string result = exchange::JoinResultString(records);
    for (const auto& item : items) item->Save();
    benchmark::DoNotOptimize(pieces);
    benchmark::DoNotOptimize(result);

    state.PauseTiming();
    // Both are locals of the loop body; emptying them here keeps dropping their contents out of
    // the timed part.
    pieces = {};
    result = {};
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * count);
}

void PassAllNew(benchmark::State& state) {
  Pass(state, Scenario::AllNew);
}
void PassLinkedNoWrite(benchmark::State& state) {
  Pass(state, Scenario::LinkedNoWrite);
}
void PassLinkedHostNewer(benchmark::State& state) {
  Pass(state, Scenario::LinkedHostNewer);
}
void BaselineAllNew(benchmark::State& state) {
  Baseline(state, Scenario::AllNew);
}
void BaselineLinkedNoWrite(benchmark::State& state) {
  Baseline(state, Scenario::LinkedNoWrite);
}
void BaselineLinkedHostNewer(benchmark::State& state) {
  Baseline(state, Scenario::LinkedHostNewer);
}

// Shared by each pass and its baseline, so that a size changed here changes for both.
void Sizes(benchmark::internal::Benchmark* benchmark) {
  benchmark->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(PassAllNew)->Apply(Sizes);
BENCHMARK(BaselineAllNew)->Apply(Sizes);
BENCHMARK(PassLinkedNoWrite)->Apply(Sizes);
BENCHMARK(BaselineLinkedNoWrite)->Apply(Sizes);
BENCHMARK(PassLinkedHostNewer)->Apply(Sizes);
BENCHMARK(BaselineLinkedHostNewer)->Apply(Sizes);

}  // namespace
}  // namespace ferrymark::bench
