// hardware_e2e.cpp - the K310 hardware end-to-end scenarios and their catalogue.
#include "tests/hardware_e2e.h"
namespace suite {  // Names at column 4, calls on fixed lines: the catalogue and reports cite them.
void
   generated_compute_exchange_graph_runs_end_to_end() {
    const RunnerLaunch launch{runner_path("qel-hardware-e2e"), {}, "launch single-threaded K310 test runner",
                              "K310 test runner failed with {}", {8, 10}, {9, 5}};
    const RunnerExit status = launch_or_fail(launch);
    expect_exit_success(launch, status);
}

// The host exchange runner with its own defaults.
void
   generated_host_exchange_graph_runs_end_to_end() {
    const RunnerLaunch launch{runner_path("qel-host-e2e"), {}, "launch K310 host exchange test runner",
                              "K310 host test runner failed with {}", {17, 10}, {18, 5}};
    const RunnerExit status = launch_or_fail(launch);
    expect_exit_success(launch, status);
}


// The host exchange runner in exchange mode, several epochs of 2048 bytes.
// Overrides are applied in the order written; the runner sees its
// environment ordered by name.
void
   generated_multi_epoch_host_exchange_runs_end_to_end() {
    const RunnerLaunch launch{runner_path("qel-host-e2e"),
                              {{"QEL_HOST_TEST_EXCHANGE", "1"}, {"QEL_HOST_TEST_BYTES", "2048"}},
                              "launch multi-epoch K310 host exchange test runner",
                              "K310 multi-epoch host exchange test runner failed with {}", {31, 10}, {32, 5}};
    const RunnerExit status = launch_or_fail(launch);
    expect_exit_success(launch, status);
}



// Host-to-device and device-to-host transfers of 8192 bytes through the
// remote tile 1471.
void
   generated_remote_tile_h2d_and_d2h_run_end_to_end() {
    const RunnerLaunch launch{runner_path("qel-host-e2e"),
                              {{"QEL_HOST_TEST_TILE", "1471"}, {"QEL_HOST_TEST_BYTES", "8192"}},
                              "launch remote-tile K310 H2D/D2H test runner",
                              "K310 remote H2D/D2H test runner failed with {}", {45, 10}, {46, 5}};
    const RunnerExit status = launch_or_fail(launch);
    expect_exit_success(launch, status);
}




// Device-to-host transfers only, 8192 bytes through the remote tile 1471.
void
   generated_remote_tile_d2h_runs_end_to_end() {
    const RunnerLaunch launch{runner_path("qel-host-e2e"),
                              {{"QEL_HOST_TEST_REMOTE_D2H", "1"}, {"QEL_HOST_TEST_TILE", "1471"},
                               {"QEL_HOST_TEST_BYTES", "8192"}},
                              "launch remote-tile K310 D2H test runner",
                              "K310 remote D2H test runner failed with {}", {60, 10}, {61, 5}};
    const RunnerExit status = launch_or_fail(launch);
    expect_exit_success(launch, status);
}



// One randomized exchange run per seed, strictly one after the other; the
// first seed that fails ends the test and the later seeds never run.
void
   randomized_exchange_graphs_run_end_to_end() {
    for (const std::uint64_t seed : kExchangeSeeds) {
        const std::string seed_value = seed_text(seed);
        const RunnerLaunch launch{
            runner_path("qel-randomized-e2e"),
            {{"QEL_RANDOM_SEED", seed_value}},
            "launch randomized K310 exchange test runner",
            fill_placeholder("K310 randomized exchange test failed for seed {} with {}", seed_value),
            {78, 14}, {79, 9}};
        const RunnerExit status = launch_or_fail(launch);
        expect_exit_success(launch, status);
    }
}

std::string seed_text(std::uint64_t seed) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string digits;
  do {
    digits.insert(digits.begin(), kDigits[seed & 0xf]);
    seed >>= 4;
  } while (seed != 0);
  return "0x" + digits;
}

namespace {

runner::TestEntry make_entry(std::string name, std::size_t line, void (*scenario)()) {
  // A scenario returns nothing, which reports status 0; it fails only by a failure stop.
  runner::TestEntry entry = runner::catalogue_entry(
      std::move(name), std::string(kSuiteSource), line, 4, runner::TestKind::Integration,
      runner::TestBody::plain([scenario] {
        scenario();
        return runner::termination_result(0);
      }));
  entry.desc.ignore = true;
  entry.desc.ignore_message = std::string(kIgnoreReason);
  return entry;
}

// The entry's name is the scenario function's own name.
#define SUITE_ENTRY(scenario, line) make_entry(#scenario, line, &scenario)

}  // namespace

runner::TestCatalogue catalogue() {
  // In name order (byte order), not in source order.
  static const runner::TestEntry entries[] = {
      SUITE_ENTRY(generated_compute_exchange_graph_runs_end_to_end, 5),
      SUITE_ENTRY(generated_host_exchange_graph_runs_end_to_end, 14),
      SUITE_ENTRY(generated_multi_epoch_host_exchange_runs_end_to_end, 26),
      SUITE_ENTRY(generated_remote_tile_d2h_runs_end_to_end, 54),
      SUITE_ENTRY(generated_remote_tile_h2d_and_d2h_run_end_to_end, 40),
      SUITE_ENTRY(randomized_exchange_graphs_run_end_to_end, 69),
  };
  static const auto table = runner::catalogue_of(entries);
  return table;
}

#undef SUITE_ENTRY

}  // namespace suite

#ifndef QEL_SUITE_LIBRARY
#include "runner/driver.h"
#include "runner/runtime/environment.h"

// The suite's settings are read once and checked before anything runs.
int main(int argc, char** argv) {
  return runner::catalogue_main(argc, argv, [] {
    const suite::SuiteSettings settings = suite::read_suite_settings(runner::process_environment());
    suite::check_suite_settings(settings);
    suite::set_suite_settings(settings);
    return suite::catalogue();
  });
}
#endif
