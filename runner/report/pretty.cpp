// pretty.cpp - the pretty console report.
#include "runner/report/pretty.h"

#include <string>

#include "runner/report/console_common.h"
#include "runner/runtime/seconds_text.h"

namespace runner {
namespace {

std::string count_of(std::size_t n, std::string_view noun) {
  return std::to_string(n) + " " + std::string(noun) + (n == 1 ? "" : "s");
}

}  // namespace

IoStatus PrettyReportFormatter::on_discovery_start() { return {}; }

IoStatus PrettyReportFormatter::on_test_discovered(const TestDescriptor& desc, std::string_view kind) {
  return out_.write_text(listing_line(desc, kind));
}

IoStatus PrettyReportFormatter::on_discovery_finish(const DiscoveryTotals& totals) {
  if (totals.tests != 0 || totals.benchmarks != 0) {
    if (IoStatus s = out_.write_text("\n"); !s) return s;
  }
  return out_.write_text(count_of(totals.tests, "test") + ", " + count_of(totals.benchmarks, "benchmark") +
                         "\n");
}

IoStatus PrettyReportFormatter::on_run_start(std::size_t test_count,
                                             std::optional<std::uint64_t> shuffle_seed) {
  return write_run_start(out_, test_count, shuffle_seed);
}

IoStatus PrettyReportFormatter::on_test_start(const TestDescriptor& desc) {
  if (multithreaded_) return {};
  return out_.write_text(test_name_prefix(desc));
}

IoStatus PrettyReportFormatter::on_test_timeout(const TestDescriptor& desc) {
  return write_timeout_warning(out_, desc);
}

IoStatus PrettyReportFormatter::on_test_result(const TestDescriptor& desc, const TestOutcome& outcome,
                                               std::optional<Duration> exec_time, std::string_view,
                                               const RunState&) {
  if (multithreaded_) {
    if (IoStatus s = out_.write_text(test_name_prefix(desc)); !s) return s;
  }
  if (IoStatus s = write_outcome(desc, outcome); !s) return s;
  if (outcome.tries > 1) {
    if (IoStatus s = out_.write_text(tries_note(outcome)); !s) return s;
  }
  if (time_options_ && exec_time) {
    if (IoStatus s = write_duration(desc, *exec_time); !s) return s;
  }
  return out_.write_text("\n");
}

IoStatus PrettyReportFormatter::on_test_retried(const TestDescriptor& desc, const TestOutcome& outcome,
                                                std::optional<Duration> exec_time, std::string_view, const RunState&) {
  if (multithreaded_) {
    if (IoStatus s = out_.write_text(test_name_prefix(desc)); !s) return s;
  }
  if (IoStatus s = write_outcome(desc, outcome); !s) return s;
  if (IoStatus s = out_.write_text(" (try " + std::to_string(outcome.tries) + "), retrying"); !s) return s;
  if (time_options_ && exec_time) {
    if (IoStatus s = write_duration(desc, *exec_time); !s) return s;
  }
  if (IoStatus s = out_.write_text("\n"); !s) return s;
  // The next try's line, as on_test_start opens the first.
  return multithreaded_ ? IoStatus() : out_.write_text(test_name_prefix(desc));
}

IoStatus PrettyReportFormatter::write_outcome(const TestDescriptor& desc, const TestOutcome& outcome) {
  switch (outcome.kind) {
    case TestOutcome::Kind::Ok:
      return out_.write_colored("ok", colors::ok);
    case TestOutcome::Kind::Failed:
    case TestOutcome::Kind::FailedWithMessage:
      return out_.write_colored("FAILED", colors::failed);
    case TestOutcome::Kind::Ignored:
      if (desc.ignore_message) {
        return out_.write_colored("ignored, " + *desc.ignore_message, colors::ignored);
      }
      return out_.write_colored("ignored", colors::ignored);
    case TestOutcome::Kind::TimeLimitExceeded:
      return out_.write_colored("FAILED (time limit exceeded)", colors::failed);
    case TestOutcome::Kind::Bench:
      if (IoStatus s = out_.write_colored("bench", colors::bench); !s) return s;
      return out_.write_text(": " + bench_summary(outcome.bench));
  }
  return {};
}

IoStatus PrettyReportFormatter::write_duration(const TestDescriptor& desc, Duration exec_time) {
  const std::string text = " <" + format_seconds(exec_time, 3) + "s>";
  const TimeLimits limits = time_options_->limits_for(desc.kind);
  if (exec_time >= limits.critical) return out_.write_colored(text, colors::time_critical);
  if (exec_time >= limits.warn) return out_.write_colored(text, colors::time_warn);
  return out_.write_text(text);
}

IoResult<bool> PrettyReportFormatter::on_run_finish(const RunState& state) {
  if (state.display_output) {
    if (IoStatus s = write_section(out_, "successes", state.successes); !s) return s.error();
  }
  if (IoStatus s = write_failures_section(out_, state, false); !s) return s.error();
  if (state.failed != 0) {
    if (!state.time_failures.empty()) {
      if (IoStatus s = write_section(out_, "failures (time limit exceeded)", state.time_failures, &state); !s) {
        return s.error();
      }
    }
  }
  if (IoStatus s = write_result_line(out_, state); !s) return s.error();
  if (IoStatus s = write_flaky_line(out_, state); !s) return s.error();
  return state.failed == 0;
}

}  // namespace runner
