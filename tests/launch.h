// launch.h - starting a runner program and judging how it ended.
//
// A scenario describes its runner with a RunnerLaunch, starts it with
// `launch_or_fail` and judges the wait status with `expect_exit_success`.
// Both stop the calling test with a failure text at the position the launch
// records, in the suite's source file.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runner/runtime/child_settings.h"
#include "runner/runtime/environment.h"
#include "runner/runtime/io_error.h"
#include "tests/card_pool.h"

namespace suite {

/// The suite's source file as failure reports and the catalogue name it.
inline constexpr std::string_view kSuiteSource = "tests/hardware_e2e.cpp";

/// A 1-based line and column in the suite's source file.
struct LineCol {
  std::uint32_t line = 0;
  std::uint32_t column = 0;
};

/// One environment override given to a runner: name and value.
using EnvOverride = std::pair<std::string, std::string>;

/// One launch of a runner program.
struct RunnerLaunch {
  std::string runner;                 // absolute path of the runner executable
  std::vector<EnvOverride> env;       // applied in this order
  std::string launch_text;            // context of a launch failure
  std::string failure_template;       // one "{}": the exit status text
  LineCol launch_pos;                 // where a launch failure is reported
  LineCol verdict_pos;                // where a failed verdict is reported
};

/// The setting that names the runner directory at run time.
inline constexpr std::string_view kRunnerDirVar = "QEL_RUNNER_DIR";
/// The setting that names the card's lock file; unset: no lock.
inline constexpr std::string_view kCardLockVar = "QEL_K310_LOCK";
/// The setting that lists the machine's cards (a pool; see card_pool.h).
inline constexpr std::string_view kCardsVar = "QEL_K310_CARDS";
/// The folder of the pool's lock files; unset: kDefaultCardLockDir.
inline constexpr std::string_view kCardLockDirVar = "QEL_K310_LOCK_DIR";
inline constexpr std::string_view kDefaultCardLockDir = "/run/lock";
/// What every runner started under a pool learns its card from.
inline constexpr std::string_view kCardVar = "QEL_K310_CARD";
/// The seed a randomized runner derives its graph from; the run's trace
/// names it in the runner's span.
inline constexpr std::string_view kRandomSeedVar = "QEL_RANDOM_SEED";
/// CTest's allocation of resources to the running test.
inline constexpr std::string_view kCtestGroupCountVar = "CTEST_RESOURCE_GROUP_COUNT";

/// The suite's own settings, read once as the suite starts.
struct SuiteSettings {
  /// QEL_RUNNER_DIR as set; none or empty: the directory this build puts its
  /// runners in.
  std::optional<std::string> runner_dir;
  /// QEL_K310_LOCK as set: the file whose exclusive lock every launch holds
  /// while its runner runs; none: no lock.
  std::optional<std::string> card_lock;
  /// QEL_K310_CARDS and QEL_K310_LOCK_DIR as set.
  std::optional<std::string> cards{};
  std::optional<std::string> card_lock_dir{};
  /// CTest's allocation: CTEST_RESOURCE_GROUP_COUNT, and each group's
  /// CTEST_RESOURCE_GROUP_{i} and CTEST_RESOURCE_GROUP_{i}_K310, in order.
  std::optional<std::string> ctest_group_count{};
  std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> ctest_groups{};
};

/// The pool's cards the settings give: CTest's allocation of a `k310`
/// resource (one card), else QEL_K310_CARDS; none: no pool. Stops the
/// calling thread with a failure naming the setting when one is malformed,
/// or both QEL_K310_LOCK and a pool are set.
std::optional<std::vector<std::string>> pool_cards(const SuiteSettings& settings);

/// The suite's settings from `env`, their bytes as they are.
SuiteSettings read_suite_settings(const runner::Environment& env);
/// Stops the calling thread with a failure naming QEL_RUNNER_DIR,
/// QEL_K310_LOCK or QEL_K310_LOCK_DIR and its value when it is set to
/// anything but an absolute path (the empty one included), and as
/// pool_cards does. A suite's main calls it before it hands over to the
/// runner, so a malformed value runs no test.
void check_suite_settings(const SuiteSettings& settings);
/// Makes `settings` those of every later launch (until then: none set);
/// with a pool, the run's default worker count is its number of cards. The
/// suite's properties in the reports that name a run (run_properties.h)
/// come from them from now on.
void set_suite_settings(SuiteSettings settings);
/// The settings of the launches.
SuiteSettings suite_settings();

/// The directory the runner programs are started from: the one given to
/// `set_runner_directory`, else the suite's QEL_RUNNER_DIR, else the directory
/// this build puts its runners in (fixed at build time). Trailing slashes are
/// dropped.
std::string runner_directory();
/// Points every later `runner_path` at `directory` (tests use it to run the
/// scenarios against fixtures); an empty text restores the default.
void set_runner_directory(std::string directory);
/// The absolute path of the runner program `name` in `runner_directory()`.
std::string runner_path(std::string_view name);

/// The environment block given to a runner: `base` ("NAME=value" entries,
/// e.g. the process's environ) unchanged when there are no overrides;
/// otherwise every variable, each override applied in order (replacing a
/// variable of the same name), listed by name in byte order.
std::vector<std::string> runner_environment(const char* const* base,
                                            const std::vector<EnvOverride>& overrides);

/// How a launch is watched over.
struct LaunchControl {
  /// How long the runner may run; none: no limit.
  std::optional<std::chrono::nanoseconds> time_limit;
  /// How long it has to end after SIGTERM before SIGKILL.
  std::chrono::milliseconds grace{5000};
  /// The file whose exclusive lock is held around the runner's life.
  std::optional<std::string> lock_path;
  /// Where the runner's output goes; Capture: into the calling thread's
  /// capture (runner/runtime/capture.h), inherited when it has none.
  runner::ChildOutput output = runner::ChildOutput::Inherit;
  /// The pool the calling test takes its card from (kept until its body
  /// ends; the runner gets QEL_K310_CARD and holds the card's lock too).
  std::shared_ptr<CardPool> pool{};
};

/// The control of every scenario's launch: the published runner settings
/// (QEL_RUNNER_TIMEOUT, QEL_RUNNER_GRACE_MS, the routing of QEL_RUNNER_OUTPUT)
/// and the suite's QEL_K310_LOCK or pool of cards.
LaunchControl launch_control();

/// How a runner ended.
struct RunnerExit {
  int wait_status = 0;  // raw, as waitpid gives it
  /// Set when the runner was still running at this limit and was stopped.
  std::optional<std::chrono::nanoseconds> stopped_at;
};

/// Takes the lock (when `control` names one), then runs the runner with
/// runner::run_child (runner/runtime/child_process.h): the leader of a
/// process group of its own, with argument zero only, the environment of
/// `runner_environment(environ, launch.env)`, the standard streams as
/// `control.output` routes them, the working directory inherited, no other
/// descriptor passed on, and every signal at its default disposition that the
/// test process leaves there, SIGPIPE too. At the time limit its group gets
/// SIGTERM, after the grace period SIGKILL. Returns how it ended, or the
/// error that taking the lock, starting or waiting produced. Once the process
/// has begun to end its children (runner/runtime/child_groups.h), it ends the
/// runner's group and never returns. The lock is held until the runner is
/// reaped; the time limit counts from the start, not from the wait for it.
/// While a trace is recorded (runner/runtime/trace_recorder.h), the runner's
/// life is a span of the calling test's try, named after its program's file,
/// with its seed (`kRandomSeedVar` among the overrides) and how it ended;
/// the waits for the card and the lock are spans of their own before it.
runner::IoResult<RunnerExit> launch_and_wait(const RunnerLaunch& launch, const LaunchControl& control);

/// launch_and_wait with `launch_control()`.
runner::IoResult<RunnerExit> launch_and_wait(const RunnerLaunch& launch);

/// How a runner ended, from its raw wait status: "exit status: 3",
/// "signal: 9 (SIGKILL)", "signal: 11 (SIGSEGV) (core dumped)".
std::string exit_status_text(int wait_status);

/// `text` with its first "{}" replaced by `value`.
std::string fill_placeholder(std::string_view text, std::string_view value);

/// How a runner ended, as a failure template receives it: the exit status
/// text, after a time limit "no exit within {N} s, then {exit status text}"
/// with N as seconds_text (runner/runtime/seconds_text.h) gives it.
std::string runner_exit_text(const RunnerExit& exit);

/// Starts the runner and waits for it. On a launch error, stops the test with
/// "{launch_text}: {error's debug form}" at `launch_pos`. A runner that is not
/// there is first named in one warning line on standard error.
RunnerExit launch_or_fail(const RunnerLaunch& launch);

/// Returns when the runner exited with code 0 within its time limit;
/// otherwise stops the test with the failure template filled with
/// `runner_exit_text` at `verdict_pos`.
void expect_exit_success(const RunnerLaunch& launch, const RunnerExit& exit);

}  // namespace suite
