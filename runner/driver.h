// driver.h - the runner's entry points: from the process arguments and the
// catalogue to a help page, a listing or a run, and the exit status.
//
// Exit statuses: 0 for help, a listing, or a run in which nothing failed;
// 101 for a rejected command line ("error: {message}" on standard error), an
// I/O error of the report or the log file ("error: io error when listing
// tests: {debug form}"), a run with failures, and a failure stop on the
// driver's thread.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "runner/catalogue.h"
#include "runner/runtime/byte_sink.h"
#include "runner/runtime/environment.h"

namespace runner {

/// What the executable fixes and tests replace.
struct DriverConfig {
  const Environment* env = nullptr;  // the process environment when null
  ByteSink* out = nullptr;           // standard output when null
  ByteSink* err = nullptr;           // standard error when null
  std::optional<bool> stdout_is_tty;  // isatty(1) when absent
  /// How long a test runs before its long-running warning (several workers).
  std::chrono::steady_clock::duration warning_period = std::chrono::seconds(60);
  /// Test-thread stack size; the settings' (QEL_MIN_STACK or 2 MiB) when absent.
  std::optional<std::size_t> stack_size;
  /// For tests: an error number that thread creation should fail with (0: none).
  std::function<int()> spawn_fault;
  /// How long a run lasts before the status line at a terminal is first
  /// drawn, and the least time between two draws.
  std::chrono::steady_clock::duration status_first_draw = std::chrono::seconds(1);
  std::chrono::steady_clock::duration status_redraw_period = std::chrono::milliseconds(250);
};

/// Parses the arguments (program name first) and prints help, lists or runs
/// `entries`. Before a run, publishes the child-process settings
/// (runner/runtime/child_settings.h). Returns the exit status, 0 or 101. A
/// failure stop on the driver's thread (a thread that cannot be created, a
/// broken invariant, a malformed environment setting) propagates as
/// runner::FailureStop after its report was written. After fail-fast or an I/O error, tests that were
/// still running are abandoned: they keep running on their own threads.
int run_driver(const std::vector<std::string>& args, std::vector<TestEntry> entries,
               const DriverConfig& config = {});

/// run_driver for the process: returns when the exit status is 0, and
/// otherwise ends the process with it at once (abandoned tests included),
/// after ending the child process groups that still run
/// (runner/runtime/child_groups.h).
void run_main(const std::vector<std::string>& args, std::vector<TestEntry> entries);

/// The entry the suite calls: collects the process arguments as text (an
/// argument that is not valid UTF-8 is a failure stop), copies the entries
/// and calls run_main.
void run_static_catalogue(TestCatalogue catalogue);

/// The whole `main` of a test executable: the process start-up, the main
/// thread's overflow guard, then run_static_catalogue(catalogue()) through
/// run_entry_point, whose status it returns.
int catalogue_main(int argc, char** argv, const std::function<TestCatalogue()>& catalogue);

/// Calls `suite_main` the way the process entry does: a failure stop that
/// reaches it (its report already written) ends the process with 101, and so
/// does any other exception (after a failure report); a normal return flushes
/// standard output and gives 0. Child process groups that still run are
/// ended first in every case.
int run_entry_point(const std::function<void()>& suite_main);

}  // namespace runner
