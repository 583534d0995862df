// pretty.h - the pretty console report: one line per test.
#pragma once

#include <optional>

#include "runner/report/formatter.h"
#include "runner/runtime/byte_sink.h"
#include "runner/settings.h"

namespace runner {

/// One line per test ("test {name} ... ok"), with durations when time options
/// are given, the end-of-run sections and the result line. With one worker the
/// name is written when the test starts, so a hanging test can be identified.
/// In a listing: "{name}: {kind}" per entry and the "N tests, M benchmarks"
/// summary. Every operation stops at and returns the first write error.
class PrettyReportFormatter final : public ReportFormatter {
 public:
  PrettyReportFormatter(ByteSink& out, bool multithreaded, std::optional<TimeOptions> time_options)
      : out_(out), multithreaded_(multithreaded), time_options_(time_options) {}

  IoStatus on_discovery_start() override;
  IoStatus on_test_discovered(const TestDescriptor& desc, std::string_view kind) override;
  IoStatus on_discovery_finish(const DiscoveryTotals& totals) override;

  IoStatus on_run_start(std::size_t test_count, std::optional<std::uint64_t> shuffle_seed) override;
  IoStatus on_test_start(const TestDescriptor& desc) override;
  IoStatus on_test_timeout(const TestDescriptor& desc) override;
  IoStatus on_test_result(const TestDescriptor& desc, const TestOutcome& outcome,
                          std::optional<Duration> exec_time, std::string_view output,
                          const RunState& state) override;
  IoStatus on_test_retried(const TestDescriptor& desc, const TestOutcome& outcome, std::optional<Duration> exec_time,
                           std::string_view output, const RunState& state) override;
  IoResult<bool> on_run_finish(const RunState& state) override;

 private:
  IoStatus write_outcome(const TestDescriptor& desc, const TestOutcome& outcome);
  IoStatus write_duration(const TestDescriptor& desc, Duration exec_time);

  ByteSink& out_;
  bool multithreaded_;
  std::optional<TimeOptions> time_options_;
};

}  // namespace runner
