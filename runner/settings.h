// settings.h - RunSettings, the parsed command line and environment settings.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "runner/catalogue.h"
#include "runner/runtime/child_settings.h"
#include "runner/runtime/thread.h"

namespace runner {

enum class IgnoredSelection { Exclude, Only, Include };
enum class ColorMode { Auto, Always, Never };
enum class ReportFormat { Pretty, Terse, Json, Junit };

/// JSON and JUnit: reports for machines, which never colour and keep every
/// runner's output off standard output.
inline bool is_machine_format(ReportFormat format) {
  return format == ReportFormat::Json || format == ReportFormat::Junit;
}

/// Warn and critical durations of one test kind; a duration is over a limit
/// when it is greater than or equal to it.
struct TimeLimits {
  std::chrono::milliseconds warn;
  std::chrono::milliseconds critical;
  friend bool operator==(const TimeLimits&, const TimeLimits&) = default;
};

/// The longest time limit a setting can give: the largest whole number of
/// milliseconds that a nanosecond duration still holds.
inline constexpr std::chrono::milliseconds kLongestTimeLimit =
    std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::nanoseconds::max());

struct TimeOptions {
  bool ensure_time = false;
  TimeLimits unit_limits{std::chrono::milliseconds(50), std::chrono::milliseconds(100)};
  TimeLimits integration_limits{std::chrono::milliseconds(500), std::chrono::milliseconds(1000)};
  TimeLimits doc_limits{std::chrono::milliseconds(500), std::chrono::milliseconds(1000)};

  /// The limits for a test kind (Unknown: 60 s / 120 s, fixed).
  TimeLimits limits_for(TestKind kind) const;
  friend bool operator==(const TimeOptions&, const TimeOptions&) = default;
};

/// One machine's part of a selection split between several: part `index`
/// (0-based, below `total`) of `total` (dealt as keep_shard deals them).
struct Shard {
  std::size_t total = 1;
  std::size_t index = 0;
  friend bool operator==(const Shard&, const Shard&) = default;
};

/// How long tests took in an earlier run (QEL_TEST_DURATIONS), by name: the
/// tests of that run's report file that ran (passed or failed) and carry a
/// time; a test the file does not know is absent.
struct TestDurations {
  std::map<std::string, std::chrono::nanoseconds, std::less<>> known;
  friend bool operator==(const TestDurations&, const TestDurations&) = default;
};

/// The tests an earlier run's report file names as failed or interrupted
/// (QEL_TEST_RERUN), and that file's path as set.
struct RerunSelection {
  std::string path;
  std::set<std::string, std::less<>> names;
  friend bool operator==(const RerunSelection&, const RerunSelection&) = default;
};

/// What the report files keep of each test's log by default, in bytes.
inline constexpr std::size_t kDefaultReportLogLimit = std::size_t{1} << 20;

/// The report files beside the console report (QEL_TEST_REPORT), and what
/// they keep of each test's log (QEL_TEST_REPORT_LOG_LIMIT; 0: all of it).
struct ReportFileRequest {
  std::optional<std::string> json_path;
  std::optional<std::string> junit_path;
  std::optional<std::string> trace_path;
  std::size_t log_limit = kDefaultReportLogLimit;
  /// The file the console's failures section names for a log it shortens:
  /// the JUnit file, else the JSON file.
  const std::optional<std::string>& log_file() const { return junit_path ? junit_path : json_path; }
  friend bool operator==(const ReportFileRequest&, const ReportFileRequest&) = default;
};

/// A failed test runs again (QEL_TEST_RETRIES), and a test that passed after
/// failing counts as passed or, with `flaky_fails` (QEL_TEST_FLAKY=fail), as
/// failed.
struct RetrySettings {
  std::size_t retries = 0;  // 0: no retries
  bool flaky_fails = false;
  friend bool operator==(const RetrySettings&, const RetrySettings&) = default;
};

/// A soak (QEL_TEST_REPEAT): the selection runs `passes` times over, or with
/// `until_fail` until the first pass with a failure, `passes` at most.
struct RepeatSettings {
  std::size_t passes = 1;
  bool until_fail = false;
  friend bool operator==(const RepeatSettings&, const RepeatSettings&) = default;
};

struct RunSettings {
  bool list = false;
  std::vector<std::string> filters;
  bool exact = false;
  std::vector<std::string> skip;
  IgnoredSelection ignored_selection = IgnoredSelection::Exclude;
  bool exclude_should_panic = false;
  bool force_run_in_process = false;
  bool run_tests = true;
  bool run_benchmarks = false;
  std::optional<std::string> log_file;
  bool no_capture = false;
  bool show_output = false;
  ColorMode color = ColorMode::Auto;
  ReportFormat format = ReportFormat::Pretty;
  bool shuffle = false;
  std::optional<std::uint64_t> shuffle_seed;
  std::optional<std::size_t> test_threads;
  std::optional<TimeOptions> time_options;
  bool fail_fast = false;

  // From the environment (cli/environment_settings.h).
  /// QEL_TEST_THREADS, read for a run without `--test-threads`.
  std::optional<std::size_t> environment_threads;
  /// Absent: the whole selection.
  std::optional<Shard> shard;
  /// The file a run that shards touches (TEST_SHARD_STATUS_FILE).
  std::optional<std::string> shard_status_file;
  /// Absent: shards are dealt round-robin and tests start in selected order.
  std::optional<TestDurations> durations;
  /// Absent: no rerun; present: only its tests are selected.
  std::optional<RerunSelection> rerun;
  ReportFileRequest report_files;
  RetrySettings retry;
  RepeatSettings repeat;
  /// The status line at a terminal (QEL_TEST_PROGRESS): on unless turned off.
  bool progress = true;
  /// How often a line on standard error names the running tests
  /// (QEL_TEST_HEARTBEAT); none: never.
  std::optional<std::chrono::seconds> heartbeat;
  /// The runners' time limit and grace period, and the output routing asked for.
  ChildSettings child;
  std::size_t test_stack_size = kDefaultTestStack;

  friend bool operator==(const RunSettings&, const RunSettings&) = default;
};

}  // namespace runner
