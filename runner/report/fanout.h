// fanout.h - one report format made of several: the console and report files.
#pragma once

#include <vector>

#include "runner/report/formatter.h"

namespace runner {

/// Hands every event to each target in order. The first error ends the
/// event (later targets do not get it) and is returned; the verdict of
/// on_run_finish is the first target's.
class FanoutFormatter final : public ReportFormatter {
 public:
  /// `targets` must not be empty and must outlive this formatter.
  explicit FanoutFormatter(std::vector<ReportFormatter*> targets) : targets_(std::move(targets)) {}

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
  template <class Call>
  IoStatus each(Call call);
  std::vector<ReportFormatter*> targets_;
};

}  // namespace runner
