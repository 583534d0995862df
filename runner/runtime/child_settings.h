// child_settings.h - how long a test's child processes may run, how they are
// stopped and where their output goes.
//
// The settings pass reads them from the environment (QEL_RUNNER_TIMEOUT,
// QEL_RUNNER_GRACE_MS, QEL_RUNNER_OUTPUT, QEL_OUTER_TIMEOUT:
// cli/environment_settings.h); the
// driver publishes them for the process before the first test, the output
// routing as the run's format and capture make it; whatever starts child
// processes (the suite's launch helpers) and the ending paths read the
// published values.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace runner {

/// The default time between SIGTERM and SIGKILL.
inline constexpr std::chrono::milliseconds kDefaultRunnerGrace{5000};

/// Where a child's standard output and standard error go.
enum class ChildOutput {
  /// Both inherited from the test process.
  Inherit,
  /// Standard output to the test process's standard error; standard error inherited.
  Stderr,
  /// Both through one pipe into the calling test's captured output
  /// (CaptureBuffer::append_child_output).
  Capture,
};

struct ChildSettings {
  /// How long a child may run before it is stopped; none: no limit.
  std::optional<std::chrono::nanoseconds> time_limit;
  /// How long a child has to end after SIGTERM before SIGKILL.
  std::chrono::milliseconds grace = kDefaultRunnerGrace;
  /// As read: what QEL_RUNNER_OUTPUT asks for. As published: the routing
  /// in effect (see child_output_routing).
  ChildOutput output = ChildOutput::Inherit;
  /// As read: the time the whole process has before something outside ends
  /// it (QEL_OUTER_TIMEOUT, which a CTest registration sets to its TIMEOUT);
  /// none: no such limit. Published without a time_limit, it sets a
  /// deadline that leaves outer_limit_room before that end: child_settings()
  /// then gives what is left until it as the time_limit (at least 1 ns),
  /// and no outer_limit.
  std::optional<std::chrono::nanoseconds> outer_limit = std::nullopt;
  friend bool operator==(const ChildSettings&, const ChildSettings&) = default;
};

/// The room a process keeps before an outer limit of `outer` for a child
/// stopped at the deadline to end (SIGTERM, `grace`, SIGKILL) and the
/// process to report it: the grace period and 2 s, or half of `outer` when
/// that is less.
std::chrono::nanoseconds outer_limit_room(std::chrono::nanoseconds outer, std::chrono::milliseconds grace);

/// The routing a run uses for what QEL_RUNNER_OUTPUT asks: without capture
/// the setting is not used; `capture` captures; otherwise standard output
/// goes to standard error when asked (`stderr`) and whenever the report on
/// standard output is for machines (`machine_report`), so that no child's
/// text gets into it.
ChildOutput child_output_routing(ChildOutput requested, bool machine_report, bool capture);

/// Makes `settings` the ones child_settings() returns, for the whole process.
void publish_child_settings(const ChildSettings& settings);

/// The published settings (the defaults until something is published), the
/// time limit as the deadline of an outer limit leaves it at this moment.
ChildSettings child_settings();

}  // namespace runner
