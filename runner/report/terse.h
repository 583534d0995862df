// terse.h - the terse console report: one character per passed or ignored
// test, a line per failure.
#pragma once

#include <cstddef>

#include "runner/report/formatter.h"
#include "runner/runtime/byte_sink.h"

namespace runner {

/// "." per passed and "i" per ignored test, with a " {done}/{total}" progress
/// text after every 87 characters; a failure gets a "{name} --- FAILED" line of
/// its own. No durations or ignore reasons. In a listing: "{name}: {kind}" per
/// entry and no summary. Every operation stops at and returns the first error.
class TerseReportFormatter final : public ReportFormatter {
 public:
  TerseReportFormatter(ByteSink& out, bool multithreaded) : out_(out), multithreaded_(multithreaded) {}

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
  IoStatus write_short_result(std::string_view ch, unsigned color);
  IoStatus write_progress();
  /// "{name} --- " on a line of its own: ends the pending progress line first.
  IoStatus start_own_line(const TestDescriptor& desc);

  ByteSink& out_;
  bool multithreaded_;
  std::size_t result_count_ = 0;
  std::size_t column_ = 0;  // short results on the current progress line
  std::size_t total_count_ = 0;
};

}  // namespace runner
