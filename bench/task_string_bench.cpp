/*
 * Times splitting a host task string into pieces and joining records into a result string, with
 * inputs built before the timed loops.
 */
#include <benchmark/benchmark.h>

#include "bench_world.h"
#include "ferrymark/exchange/task_string.h"

namespace ferrymark::bench {
namespace {

void SplitTaskString(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const std::string text = TaskStringOf(Scenario::LinkedHostNewer, count);
  for (auto _ : state) {
    // The qualifier is needed: unqualified, the name would find this benchmark function.
    exchange::TaskPieces pieces = exchange::SplitTaskString(text);
    benchmark::DoNotOptimize(pieces);
  }
  // Counts tasks, not calls: 10 iterations at 1000 make 10,000 items.
  state.SetItemsProcessed(state.iterations() * count);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

void JoinResultString(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const auto records = RecordsLike(Scenario::LinkedHostNewer, count);
  for (auto _ : state) {
    // Declared inside the loop, so freeing each result is timed too.
    std::string text = exchange::JoinResultString(records);
    benchmark::DoNotOptimize(text);
  }
  state.SetItemsProcessed(state.iterations() * count);
}

void Sizes(benchmark::internal::Benchmark* benchmark) {
  // Rates are taken from wall time, not CPU time.
  benchmark->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(SplitTaskString)->Apply(Sizes);
BENCHMARK(JoinResultString)->Apply(Sizes);

}  // namespace
}  // namespace ferrymark::bench
