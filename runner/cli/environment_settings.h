// environment_settings.h - the runner's settings from the environment: every
// variable's name, how each is read, and the one pass that reads them.
//
// Everything the runner takes from the environment is read here, through the
// injected Environment, once per process: while the command line is
// processed (the settings whose use depends on an option) and right after it
// (the rest, `read_environment_settings`). A malformed value is a failure
// stop naming the variable and the value, so it stops a listing or a run
// before either writes anything. The terminal's variables (TERM, NO_COLOR,
// the description directories) are the terminal level's own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "runner/runtime/environment.h"
#include "runner/runtime/failure.h"
#include "runner/settings.h"

namespace runner {

// Read while the command line is processed.
inline constexpr std::string_view kExperimentalVar = "QEL_TEST_EXPERIMENTAL";
inline constexpr std::string_view kNoCaptureVar = "QEL_TEST_NOCAPTURE";
inline constexpr std::string_view kShuffleVar = "QEL_TEST_SHUFFLE";
inline constexpr std::string_view kShuffleSeedVar = "QEL_TEST_SHUFFLE_SEED";
inline constexpr std::string_view kTimeUnitVar = "QEL_TEST_TIME_UNIT";
inline constexpr std::string_view kTimeIntegrationVar = "QEL_TEST_TIME_INTEGRATION";
inline constexpr std::string_view kTimeDocVar = "QEL_TEST_TIME_DOC";

// Read by read_environment_settings.
inline constexpr std::string_view kThreadsVar = "QEL_TEST_THREADS";
inline constexpr std::string_view kTotalShardsVar = "QEL_TEST_TOTAL_SHARDS";
inline constexpr std::string_view kShardIndexVar = "QEL_TEST_SHARD_INDEX";
inline constexpr std::string_view kBuildTotalShardsVar = "TEST_TOTAL_SHARDS";
inline constexpr std::string_view kBuildShardIndexVar = "TEST_SHARD_INDEX";
inline constexpr std::string_view kShardStatusFileVar = "TEST_SHARD_STATUS_FILE";
inline constexpr std::string_view kDurationsVar = "QEL_TEST_DURATIONS";
inline constexpr std::string_view kRerunVar = "QEL_TEST_RERUN";
inline constexpr std::string_view kReportVar = "QEL_TEST_REPORT";
inline constexpr std::string_view kReportLogLimitVar = "QEL_TEST_REPORT_LOG_LIMIT";
inline constexpr std::string_view kRunnerTimeoutVar = "QEL_RUNNER_TIMEOUT";
inline constexpr std::string_view kRunnerGraceVar = "QEL_RUNNER_GRACE_MS";
inline constexpr std::string_view kOuterTimeoutVar = "QEL_OUTER_TIMEOUT";
inline constexpr std::string_view kRunnerOutputVar = "QEL_RUNNER_OUTPUT";
inline constexpr std::string_view kMinStackVar = "QEL_MIN_STACK";
inline constexpr std::string_view kRetriesVar = "QEL_TEST_RETRIES";
inline constexpr std::string_view kFlakyVar = "QEL_TEST_FLAKY";
inline constexpr std::string_view kRepeatVar = "QEL_TEST_REPEAT";
inline constexpr std::string_view kProgressVar = "QEL_TEST_PROGRESS";
inline constexpr std::string_view kHeartbeatVar = "QEL_TEST_HEARTBEAT";

/// A setting's value as a failure text shows it: valid text as it is, but
/// every control character (C0, DEL, C1) and every byte that is not part of
/// valid UTF-8 as \xNN, so nothing of it can act on a terminal.
std::string shown_value(std::string_view value);

/// "NAME is `value`", the value as shown_value shows it.
std::string setting_is(std::string_view name, std::string_view value);

/// The failure stop of a malformed setting, at the caller's position:
/// "NAME is `value`, should be {expected}" (`expected` ends the sentence,
/// full stop included).
[[noreturn]] void fail_malformed_setting(std::string_view name, std::string_view value, std::string_view expected,
                                         CallerLocation where = CallerLocation::current());

/// "<digits>[.<digits>]" seconds in nanoseconds, rounded up to whole
/// nanoseconds and held at the largest count; nothing when malformed.
std::optional<std::int64_t> parse_seconds(std::string_view text);

/// A switch: on when set (as text) to anything but "0".
bool switch_setting(const Environment& env, std::string_view name);

/// Whether `name` is set as text, whatever its value.
bool present_setting(const Environment& env, std::string_view name);

/// The warn and critical limits of one time-limit setting ("WARN,CRITICAL" in
/// milliseconds), or `fallback` when it is unset.
TimeLimits time_limits_setting(const Environment& env, std::string_view name, TimeLimits fallback);

/// QEL_TEST_SHUFFLE_SEED as a number; nothing when unset.
std::optional<std::uint64_t> shuffle_seed_setting(const Environment& env);

/// A QEL_TEST_REPORT value as a request; nothing when it is malformed (an
/// empty item or path, an unknown kind, a kind twice, one path for two).
std::optional<ReportFileRequest> parse_report_files(std::string_view value);

/// Fills the settings that do not depend on an option's presence:
/// - the worker count of QEL_TEST_THREADS, for a run without
///   `--test-threads` (a listing needs none and never reads it);
/// - the shard, from the QEL_ pair when either of it is set, else from the
///   build system's pair; TEST_SHARD_STATUS_FILE;
/// - the durations of an earlier run's report file (QEL_TEST_DURATIONS),
///   which a listing reads too, since they choose the shard's tests;
/// - the tests that failed or were interrupted in an earlier run's report
///   file (QEL_TEST_RERUN), which a listing reads too;
/// - the report files of QEL_TEST_REPORT, and what they keep of each
///   test's log (QEL_TEST_REPORT_LOG_LIMIT);
/// - the runners' time limit, grace period and output routing as asked
///   (QEL_RUNNER_TIMEOUT, QEL_RUNNER_GRACE_MS, QEL_RUNNER_OUTPUT), and the
///   time limit something outside gives the whole process (QEL_OUTER_TIMEOUT);
/// - retries of failed tests and what a flaky test counts as
///   (QEL_TEST_RETRIES, QEL_TEST_FLAKY), and a soak's passes
///   (QEL_TEST_REPEAT), which a listing checks too;
/// - the status line at a terminal (QEL_TEST_PROGRESS) and the heartbeat's
///   period (QEL_TEST_HEARTBEAT), which a listing checks too;
/// - the test threads' stack size (QEL_MIN_STACK; a value that is not a
///   decimal byte count leaves the default).
void read_environment_settings(const Environment& env, RunSettings& settings);

}  // namespace runner
