// launch_bench.cpp - the cost of one launch_and_wait of a stand-in runner,
// beside the launch it replaced (posix_spawn and a blocking waitpid, the
// runner in the suite's process group), measured in the same run.
//
//   target/debug/bench/launch_bench --benchmark_filter=BM_Launch/
//     --benchmark_enable_random_interleaving=true --benchmark_repetitions=40 --benchmark_min_time=0.2
//
// Compare the medians: Launch/plain is the old path, Launch/grouped the
// current one without settings, Launch/time_limit with QEL_RUNNER_TIMEOUT,
// Launch/card_lock with QEL_K310_LOCK. LaunchPaired/* runs each beside the
// old path and counts the median difference (added_us), which a busy
// machine disturbs far less than the separate medians:
//
//   target/debug/bench/launch_bench --benchmark_filter=BM_LaunchPaired
//     --benchmark_repetitions=10 --benchmark_min_time=1
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/launch.h"

extern char** environ;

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

// The launch as it was before runners got process groups: the baseline.
runner::IoResult<suite::RunnerExit> plain_launch_and_wait(const suite::RunnerLaunch& launch) {
  std::string program = launch.runner;
  char* const argv[] = {program.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return runner::IoError::os(rc);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return runner::IoError::last_os_error();
  }
  return suite::RunnerExit{status, std::nullopt};
}

enum class Path { Plain, Grouped, TimeLimit, CardLock };

// The stand-in's launch along one path, quiet; the lock file goes afterwards.
struct BenchLaunch {
  explicit BenchLaunch(Path path) {
    if (path == Path::TimeLimit) control.time_limit = std::chrono::seconds(600);
    if (path == Path::CardLock) control.lock_path = lock_path;
  }
  ~BenchLaunch() { std::remove(lock_path.c_str()); }

  const suite::RunnerLaunch launch{std::string(QEL_BENCH_STANDIN_DIR) + "/qel-hardware-e2e", {},
                                   "launch", "failed with {}", {}, {}};
  const std::string lock_path = std::string(QEL_BENCH_STANDIN_DIR) + "/launch_bench.lock";
  suite::LaunchControl control;
  QuietStandardError quiet;
};

void BM_Launch(benchmark::State& state, Path path) {
  const BenchLaunch bench(path);
  for (auto _ : state) {
    runner::IoResult<suite::RunnerExit> status = path == Path::Plain
                                                     ? plain_launch_and_wait(bench.launch)
                                                     : suite::launch_and_wait(bench.launch, bench.control);
    if (!status.ok() || status.value().wait_status != 0) {
      state.SkipWithError("the stand-in did not exit 0");
      break;
    }
    benchmark::DoNotOptimize(status.value());
  }
}

// Repetitions come from the command line (--benchmark_repetitions): on a
// busy machine, the medians of many short ones, interleaved, compare best.
BENCHMARK_CAPTURE(BM_Launch, plain, Path::Plain)->Unit(benchmark::kMicrosecond)->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_Launch, grouped, Path::Grouped)->Unit(benchmark::kMicrosecond)->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_Launch, time_limit, Path::TimeLimit)->Unit(benchmark::kMicrosecond)->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_Launch, card_lock, Path::CardLock)->Unit(benchmark::kMicrosecond)->ReportAggregatesOnly(true);

// Pairs: every iteration launches the old way and then the path under test,
// so that a busy machine's swings fall on both. The counter added_us is the
// median of the pairs' differences; the time is the path's own.
void BM_LaunchPaired(benchmark::State& state, Path path) {
  const BenchLaunch bench(path);
  std::vector<double> added;
  using Clock = std::chrono::steady_clock;
  for (auto _ : state) {
    const Clock::time_point t0 = Clock::now();
    const bool plain_ok = plain_launch_and_wait(bench.launch).ok();
    const Clock::time_point t1 = Clock::now();
    const bool path_ok = suite::launch_and_wait(bench.launch, bench.control).ok();
    const Clock::time_point t2 = Clock::now();
    if (!plain_ok || !path_ok) {
      state.SkipWithError("a launch failed");
      break;
    }
    const std::chrono::duration<double> own = t2 - t1;
    state.SetIterationTime(own.count());
    added.push_back(std::chrono::duration<double, std::micro>((t2 - t1) - (t1 - t0)).count());
  }
  if (!added.empty()) {
    std::nth_element(added.begin(), added.begin() + added.size() / 2, added.end());
    state.counters["added_us"] = added[added.size() / 2];
  }
}

BENCHMARK_CAPTURE(BM_LaunchPaired, grouped, Path::Grouped)->Unit(benchmark::kMicrosecond)->UseManualTime()->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_LaunchPaired, time_limit, Path::TimeLimit)->Unit(benchmark::kMicrosecond)->UseManualTime()->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_LaunchPaired, card_lock, Path::CardLock)->Unit(benchmark::kMicrosecond)->UseManualTime()->ReportAggregatesOnly(true);

void BM_LaunchWithOverrides(benchmark::State& state) {
  const suite::RunnerLaunch launch{std::string(QEL_BENCH_STANDIN_DIR) + "/qel-hardware-e2e",
                                   {{"QEL_HOST_TEST_TILE", "1471"}, {"QEL_HOST_TEST_BYTES", "8192"}},
                                   "launch", "failed with {}", {}, {}};
  QuietStandardError quiet;
  for (auto _ : state) {
    runner::IoResult<suite::RunnerExit> status = suite::launch_and_wait(launch, {});
    if (!status.ok() || status.value().wait_status != 0) {
      state.SkipWithError("the stand-in did not exit 0");
      break;
    }
    benchmark::DoNotOptimize(status.value());
  }
}
BENCHMARK(BM_LaunchWithOverrides)->Unit(benchmark::kMicrosecond)->Repetitions(9)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
