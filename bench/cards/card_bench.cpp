// card_bench.cpp - the cost of taking a card of the pool and giving it back,
// uncontended: opening its lock file, the flock, the unlock and the close.
//
//   target/debug/bench/card_bench --benchmark_repetitions=10
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "tests/card_pool.h"

namespace {

void BM_TakeAndGiveBack(benchmark::State& state) {
  char folder[] = "/tmp/card_bench_XXXXXX";
  if (::mkdtemp(folder) == nullptr) {
    state.SkipWithError("no temporary folder");
    return;
  }
  std::vector<std::string> ids;
  for (int i = 0; i < state.range(0); ++i) ids.push_back(std::to_string(i));
  suite::CardPool pool(ids, folder);
  for (auto _ : state) {
    auto card = pool.take();
    if (!card) {
      state.SkipWithError("a card could not be taken");
      break;
    }
    benchmark::DoNotOptimize(card.value()->fd());
  }
  for (const std::string& id : ids) ::unlink((std::string(folder) + "/k310-" + id + ".lock").c_str());
  ::rmdir(folder);
}

}  // namespace

BENCHMARK(BM_TakeAndGiveBack)->Arg(1)->Arg(4)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
