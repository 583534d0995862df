// fanout.cpp - several report formats as one.
#include "runner/report/fanout.h"

namespace runner {

// Calls `call` on the targets in the order they were given and returns the first failing status at
// once, so later targets never see that event; when every target succeeds, or there are none, it
// returns a default status.
template <class Call>
IoStatus FanoutFormatter::each(Call call) {
  for (ReportFormatter* target : targets_) {
    if (IoStatus s = call(*target); !s) return s;
  }
  return {};
}

IoStatus FanoutFormatter::on_discovery_start() {
  return each([](ReportFormatter& f) { return f.on_discovery_start(); });
}

IoStatus FanoutFormatter::on_test_discovered(const TestDescriptor& desc, std::string_view kind) {
  return each([&](ReportFormatter& f) { return f.on_test_discovered(desc, kind); });
}

IoStatus FanoutFormatter::on_discovery_finish(const DiscoveryTotals& totals) {
  return each([&](ReportFormatter& f) { return f.on_discovery_finish(totals); });
}

IoStatus FanoutFormatter::on_run_start(std::size_t test_count, std::optional<std::uint64_t> shuffle_seed) {
  return each([&](ReportFormatter& f) { return f.on_run_start(test_count, shuffle_seed); });
}

IoStatus FanoutFormatter::on_test_start(const TestDescriptor& desc) {
  return each([&](ReportFormatter& f) { return f.on_test_start(desc); });
}

IoStatus FanoutFormatter::on_test_timeout(const TestDescriptor& desc) {
  return each([&](ReportFormatter& f) { return f.on_test_timeout(desc); });
}

IoStatus FanoutFormatter::on_test_result(const TestDescriptor& desc, const TestOutcome& outcome,
                                         std::optional<Duration> exec_time, std::string_view output,
                                         const RunState& state) {
  return each([&](ReportFormatter& f) { return f.on_test_result(desc, outcome, exec_time, output, state); });
}

IoStatus FanoutFormatter::on_test_retried(const TestDescriptor& desc, const TestOutcome& outcome,
                                          std::optional<Duration> exec_time, std::string_view output,
                                          const RunState& state) {
  return each([&](ReportFormatter& f) { return f.on_test_retried(desc, outcome, exec_time, output, state); });
}

IoResult<bool> FanoutFormatter::on_run_finish(const RunState& state) {
  std::optional<bool> verdict;
  // Unlike each(), every target is called even after the verdict is known, so each one writes its
  // run summary; only an error stops the loop and is returned.
  for (ReportFormatter* target : targets_) {
    IoResult<bool> finished = target->on_run_finish(state);
    if (!finished) return finished.error();
    // Only the first target's verdict is kept: with targets answering true and then false, the
    // result is true.
    if (!verdict) verdict = finished.value();
  }
  // With no targets, the verdict falls back to the rule every formatter keeps: true exactly when
  // nothing failed.
  return verdict.value_or(state.failed == 0);
}

}  // namespace runner
