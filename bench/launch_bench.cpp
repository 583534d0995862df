// launch_bench.cpp - the cost of one launch_and_wait of a stand-in runner.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include "tests/launch.h"

namespace {

// The stand-in's summary line would flood the benchmark's output.
class QuietStandardError {
 public:
  QuietStandardError() : saved_(dup(2)) {
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    dup2(null, 2);
    close(null);
  }
  ~QuietStandardError() {
    dup2(saved_, 2);
    close(saved_);
  }

 private:
  int saved_;
};

void run(benchmark::State& state, std::vector<suite::EnvOverride> env) {
  const suite::RunnerLaunch launch{std::string(QEL_BENCH_STANDIN_DIR) + "/qel-hardware-e2e", std::move(env),
                                   "launch", "failed with {}", {}, {}};
  QuietStandardError quiet;
  for (auto _ : state) {
    runner::IoResult<int> status = suite::launch_and_wait(launch);
    if (!status.ok() || status.value() != 0) {
      state.SkipWithError("the stand-in did not exit 0");
      break;
    }
    benchmark::DoNotOptimize(status.value());
  }
}

void BM_LaunchAndWait(benchmark::State& state) { run(state, {}); }
void BM_LaunchAndWaitWithOverrides(benchmark::State& state) {
  run(state, {{"QEL_HOST_TEST_TILE", "1471"}, {"QEL_HOST_TEST_BYTES", "8192"}});
}

BENCHMARK(BM_LaunchAndWait)->Unit(benchmark::kMicrosecond)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(BM_LaunchAndWaitWithOverrides)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
