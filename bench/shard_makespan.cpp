// shard_makespan.cpp - how long the slowest shard takes: shards dealt
// round-robin beside shards balanced by an earlier run's durations.
//
//   target/debug/bench/shard_makespan [REPORT_FILE...]
//
// Prints one row per mix of tests and shard count: the makespan (the time of
// the slowest shard) round-robin and balanced, and the least any split could
// reach (the longer of the longest test and an even share). The mixes: the
// six hardware tests with the seed sweep at 3 units and the others at 1; 40
// tests of log-normal times (median 60 s) in catalogue order; the same with
// every fifth test unknown to the durations (it counts as their median, but
// takes its own time); and each report file given (its known tests, as
// QEL_TEST_DURATIONS reads it).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "runner/balance.h"
#include "runner/cli/durations_file.h"

namespace {

using runner::TestDurations;
using std::chrono::nanoseconds;

struct Mix {
  std::string name;
  std::vector<std::string> tests;  // catalogue order
  std::vector<double> seconds;     // what each test takes
  TestDurations durations;         // what the earlier run's file says
};

Mix units_mix() {
  Mix mix{"six hardware tests, seed sweep 3 units", {}, {}, {}};
  const char* names[] = {
      "generated_compute_exchange_graph_runs_end_to_end",    "generated_host_exchange_graph_runs_end_to_end",
      "generated_multi_epoch_host_exchange_runs_end_to_end", "generated_remote_tile_d2h_runs_end_to_end",
      "generated_remote_tile_h2d_and_d2h_run_end_to_end",    "randomized_exchange_graphs_run_end_to_end"};
  for (const char* name : names) {
    mix.tests.push_back(name);
    mix.seconds.push_back(std::string(name).rfind("randomized", 0) == 0 ? 3.0 : 1.0);
    mix.durations.known[name] = nanoseconds(static_cast<long>(mix.seconds.back() * 1e9));
  }
  return mix;
}

Mix log_normal_mix(std::size_t unknown_every) {
  Mix mix{unknown_every ? "40 log-normal tests, every 5th unknown" : "40 log-normal tests (median 60 s)", {}, {}, {}};
  std::mt19937_64 random(42);
  std::lognormal_distribution<double> seconds(std::log(60.0), 1.0);
  for (std::size_t i = 0; i < 40; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "test_%02zu", i);
    mix.tests.push_back(name);
    mix.seconds.push_back(seconds(random));
    if (unknown_every == 0 || i % unknown_every != 0) {
      mix.durations.known[name] = nanoseconds(static_cast<long>(mix.seconds.back() * 1e9));
    }
  }
  return mix;
}

bool file_mix(const std::string& path, Mix& mix) {
  std::ostringstream text;
  text << std::ifstream(path).rdbuf();
  const runner::DurationsParse parse = runner::parse_durations(text.str());
  if (!parse.error.empty()) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), parse.error.c_str());
    return false;
  }
  mix = Mix{path, {}, {}, parse.durations};
  for (const auto& [name, time] : parse.durations.known) {
    mix.tests.push_back(name);
    mix.seconds.push_back(static_cast<double>(time.count()) / 1e9);
  }
  return true;
}

double makespan(const Mix& mix, const std::vector<std::size_t>& shard_of, std::size_t shards) {
  std::vector<double> load(shards, 0.0);
  for (std::size_t i = 0; i < mix.tests.size(); ++i) load[shard_of[i]] += mix.seconds[i];
  return *std::max_element(load.begin(), load.end());
}

void print_rows(const Mix& mix) {
  std::vector<std::string_view> names(mix.tests.begin(), mix.tests.end());
  const std::vector<nanoseconds> expected = runner::expected_durations(mix.durations, names);
  double sum = 0;
  for (const double s : mix.seconds) sum += s;
  const double longest = *std::max_element(mix.seconds.begin(), mix.seconds.end());
  for (const std::size_t shards : {2, 3}) {
    std::vector<std::size_t> round_robin(mix.tests.size());
    for (std::size_t i = 0; i < round_robin.size(); ++i) round_robin[i] = i % shards;
    const double rr = makespan(mix, round_robin, shards);
    const double balanced = makespan(mix, runner::balanced_shards(expected, shards), shards);
    std::printf("| %s | %zu | %.3f | %.3f | %.3f |\n", mix.name.c_str(), shards, rr, balanced,
                std::max(longest, sum / static_cast<double>(shards)));
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<Mix> mixes = {units_mix(), log_normal_mix(0), log_normal_mix(5)};
  for (int i = 1; i < argc; ++i) {
    Mix mix;
    if (!file_mix(argv[i], mix)) return 1;
    if (!mix.tests.empty()) mixes.push_back(std::move(mix));
  }
  std::printf("| mix | shards | round-robin | balanced | least possible |\n|---|---|---|---|---|\n");
  for (const Mix& mix : mixes) print_rows(mix);
  return 0;
}
