// selection_bench.cpp - the cost of selecting and shuffling large catalogues.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "runner/selection.h"

namespace {

std::vector<runner::TestEntry> make_entries(std::size_t n) {
  std::vector<runner::TestEntry> entries(n);
  for (std::size_t i = 0; i < n; ++i) {
    entries[i].desc.name = "generated_exchange_graph_" + std::to_string(i) + "_runs_end_to_end";
    entries[i].desc.ignore = i % 2 == 0;
  }
  return entries;
}

void BM_ShuffleEntries(benchmark::State& state) {
  const std::vector<runner::TestEntry> entries = make_entries(static_cast<std::size_t>(state.range(0)));
  std::uint64_t seed = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<runner::TestEntry> tests = entries;
    state.ResumeTiming();
    runner::shuffle_entries(seed++, tests);
    benchmark::DoNotOptimize(tests.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ShuffleEntries)->Arg(6)->Arg(1000)->Arg(100000);

void BM_SelectEntries(benchmark::State& state) {
  const std::vector<runner::TestEntry> entries = make_entries(static_cast<std::size_t>(state.range(0)));
  runner::RunSettings settings;
  settings.filters = {"_7", "graph_1"};
  settings.skip = {"99"};
  settings.ignored_selection = runner::IgnoredSelection::Only;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<runner::TestEntry> copy = entries;
    state.ResumeTiming();
    benchmark::DoNotOptimize(runner::select_entries(settings, std::move(copy)));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SelectEntries)->Arg(6)->Arg(100000);

}  // namespace

BENCHMARK_MAIN();
