// terse.cpp - the terse console report.
#include "runner/report/terse.h"

#include <string>

#include "runner/report/console_common.h"

namespace runner {
namespace {

// A progress line holds at most this many result characters.
constexpr std::size_t kProgressWidth = 87;

}  // namespace

IoStatus TerseReportFormatter::on_discovery_start() { return {}; }

IoStatus TerseReportFormatter::on_test_discovered(const TestDescriptor& desc, std::string_view kind) {
  return out_.write_text(listing_line(desc, kind));
}

IoStatus TerseReportFormatter::on_discovery_finish(const DiscoveryTotals&) { return {}; }

IoStatus TerseReportFormatter::on_run_start(std::size_t test_count,
                                            std::optional<std::uint64_t> shuffle_seed) {
  total_count_ = test_count;
  return write_run_start(out_, test_count, shuffle_seed);
}

IoStatus TerseReportFormatter::on_test_start(const TestDescriptor&) { return {}; }

// The warning does not reset the column: pending characters stay on the line
// the warning continues.
IoStatus TerseReportFormatter::on_test_timeout(const TestDescriptor& desc) {
  return write_timeout_warning(out_, desc);
}

IoStatus TerseReportFormatter::on_test_retried(const TestDescriptor& desc, const TestOutcome& outcome,
                                               std::optional<Duration>, std::string_view, const RunState&) {
  if (IoStatus s = start_own_line(desc); !s) return s;
  if (IoStatus s = out_.write_colored("FAILED", colors::failed); !s) return s;
  return out_.write_text(" (try " + std::to_string(outcome.tries) + "), retrying\n");
}

IoStatus TerseReportFormatter::on_test_result(const TestDescriptor& desc, const TestOutcome& outcome,
                                              std::optional<Duration>, std::string_view, const RunState&) {
  if (outcome.tries > 1 && outcome.kind != TestOutcome::Kind::Bench) {
    // After its failed tries, a test's result is a line of its own too.
    if (IoStatus s = start_own_line(desc); !s) return s;
    ++result_count_;
    const bool ok = !outcome.is_failure();
    if (IoStatus s = out_.write_colored(ok ? "ok" : "FAILED", ok ? colors::ok : colors::failed); !s) return s;
    return out_.write_text(tries_note(outcome) + "\n");
  }
  switch (outcome.kind) {
    case TestOutcome::Kind::Ok:
      return write_short_result(".", colors::ok);
    case TestOutcome::Kind::Ignored:
      return write_short_result("i", colors::ignored);
    case TestOutcome::Kind::Failed:
    case TestOutcome::Kind::FailedWithMessage:
    case TestOutcome::Kind::TimeLimitExceeded:
      if (IoStatus s = start_own_line(desc); !s) return s;
      ++result_count_;
      if (IoStatus s = out_.write_colored("FAILED", colors::failed); !s) return s;
      return out_.write_text("\n");
    case TestOutcome::Kind::Bench:
      if (multithreaded_) {
        if (IoStatus s = out_.write_text(test_name_prefix(desc)); !s) return s;
      }
      if (IoStatus s = out_.write_colored("bench", colors::bench); !s) return s;
      return out_.write_text(": " + bench_summary(outcome.bench) + "\n");
  }
  return {};
}

IoStatus TerseReportFormatter::write_short_result(std::string_view ch, unsigned color) {
  if (IoStatus s = out_.write_colored(ch, color); !s) return s;
  ++result_count_;
  ++column_;
  if (column_ == kProgressWidth) return write_progress();
  return {};
}

IoStatus TerseReportFormatter::start_own_line(const TestDescriptor& desc) {
  if (column_ != 0) {
    if (IoStatus s = write_progress(); !s) return s;
  }
  return out_.write_text(desc.name + " --- ");
}

IoStatus TerseReportFormatter::write_progress() {
  column_ = 0;
  return out_.write_text(" " + std::to_string(result_count_) + "/" + std::to_string(total_count_) + "\n");
}

IoResult<bool> TerseReportFormatter::on_run_finish(const RunState& state) {
  if (state.display_output) {
    if (IoStatus s = write_section(out_, "successes", state.successes); !s) return s.error();
  }
  // Time-limit failures count in `failed` but have no section here.
  if (IoStatus s = write_failures_section(out_, state, true); !s) return s.error();
  if (IoStatus s = write_result_line(out_, state); !s) return s.error();
  if (IoStatus s = write_flaky_line(out_, state); !s) return s.error();
  if (total_count_ == 1 && state.ignores.size() == 1 && state.ignores.front().desc.ignore_message) {
    const TestDescriptor& desc = state.ignores.front().desc;
    const std::string line = "test: " + desc.name + ", ignore_message: " + *desc.ignore_message + "\n\n";
    if (IoStatus s = out_.write_text(line); !s) return s.error();
  }
  return state.failed == 0;
}

}  // namespace runner
