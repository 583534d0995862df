// ending_suite.cpp - a suite executable for the tests of how runners end:
// most of its tests launch the group runner (group_runner.cpp) the way the
// scenarios launch theirs; two abort the process (a stop that cannot unwind,
// a stack overflow) once the others' runners run. It starts up the way
// hardware_e2e does.
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "runner/catalogue.h"
#include "runner/driver.h"
#include "runner/runtime/environment.h"
#include "runner/runtime/failure.h"
#include "tests/launch.h"

namespace {

template <const char* Mode>
runner::BodyResult launch_group_runner() {
  const suite::RunnerLaunch launch{QEL_GROUP_RUNNER, {{"GROUP_MODE", Mode}}, "launch group runner",
                                   "group runner failed with {}", {1, 1}, {2, 1}};
  const suite::RunnerExit exit = suite::launch_or_fail(launch);
  suite::expect_exit_success(launch, exit);
  return {};
}

// Waits until the group runners of the other tests recorded GROUP_WAIT_FOR
// starts (hang guard: a minute).
void wait_for_other_runners() {
  const char* record = std::getenv("GROUP_RECORD");
  const char* wait_for = std::getenv("GROUP_WAIT_FOR");
  const int wanted = wait_for != nullptr ? std::atoi(wait_for) : 1;
  for (int waited = 0; waited < 60000; waited += 10) {
    std::ifstream in(record != nullptr ? record : "");
    int starts = 0;
    for (std::string line; std::getline(in, line);) starts += line.rfind("start ", 0) == 0;
    if (starts >= wanted) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void stops_where_it_cannot_unwind() noexcept { runner::fail("stopped where it cannot unwind"); }

runner::BodyResult aborts_once_others_started() {
  wait_for_other_runners();
  stops_where_it_cannot_unwind();
  return {};
}

volatile int g_depth_limit = 1 << 30;  // never reached

[[gnu::noinline]] int recurse(int depth) {
  volatile char frame[512];
  frame[0] = static_cast<char>(depth);
  if (depth >= g_depth_limit) return frame[0];
  return recurse(depth + 1) + frame[0];
}

runner::BodyResult overflows_once_others_started() {
  wait_for_other_runners();
  return recurse(0) == 0 ? runner::BodyResult{} : runner::BodyResult{};
}

constexpr char kHang[] = "hang";
constexpr char kFailAfter[] = "fail_after";
constexpr char kTurn[] = "turn";
constexpr char kLeave[] = "leave";

runner::TestEntry entry(const char* name, runner::BodyResult (*body)()) {
  return runner::catalogue_entry(name, "tests/ending_suite.cpp", 1, 1, runner::TestKind::Integration,
                                 runner::TestBody::plain(body));
}

runner::TestCatalogue catalogue() {
  static const runner::TestEntry entries[] = {
      entry("aborts_once_others_started", aborts_once_others_started),
      entry("fails_once_others_started", launch_group_runner<kFailAfter>),
      entry("hangs_a", launch_group_runner<kHang>),
      entry("hangs_b", launch_group_runner<kHang>),
      entry("leaves_a", launch_group_runner<kLeave>),
      entry("leaves_b", launch_group_runner<kLeave>),
      entry("overflows_once_others_started", overflows_once_others_started),
      entry("takes_turn_a", launch_group_runner<kTurn>),
      entry("takes_turn_b", launch_group_runner<kTurn>),
      entry("takes_turn_c", launch_group_runner<kTurn>),
  };
  static const auto table = runner::catalogue_of(entries);
  return table;
}

}  // namespace

// The suite's settings are read once and checked before anything runs.
int main(int argc, char** argv) {
  return runner::catalogue_main(argc, argv, [] {
    const suite::SuiteSettings settings = suite::read_suite_settings(runner::process_environment());
    suite::check_suite_settings(settings);
    suite::set_suite_settings(settings);
    return catalogue();
  });
}
