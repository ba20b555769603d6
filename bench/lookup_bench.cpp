#include <benchmark/benchmark.h>

#include "bench_world.h"
#include "sync/linked_items.h"

// Finding a host task's linked task item in a folder of N items, through the store's lookup and
// by visiting the items as a store without one makes the pass do. Identities are spread over the
// whole folder, so a visit stops halfway on average.
namespace ferrymark::bench {
namespace {

void FindLinkedTaskItem(benchmark::State& state, bool indexed) {
  const int count = static_cast<int>(state.range(0));
  PassWorld world(Scenario::LinkedNoWrite, count);
  world.store.SetIndexedLookup(indexed);
  auto tasks =
      world.store.Application()->Session()->GetDefaultFolder(outlook::olFolderTasks)->Items();
  const int identities = std::min(count, kHighestIdentity);
  int task = 0;
  for (auto _ : state) {
    const double key = IdentityOf(task);
    task = (task + 7919) % identities;
    auto linked = sync::FindLinkedTaskItem(*tasks, key, world.factory);
    if (!linked.wrapper) {
      state.SkipWithError("an identity in the folder was not found");
      break;
    }
    benchmark::DoNotOptimize(linked);
  }
}

void LookupIndexed(benchmark::State& state) {
  FindLinkedTaskItem(state, true);
}
void LookupVisiting(benchmark::State& state) {
  FindLinkedTaskItem(state, false);
}

BENCHMARK(LookupIndexed)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(LookupVisiting)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace ferrymark::bench
