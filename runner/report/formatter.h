// formatter.h - the interface every report format implements.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "runner/catalogue.h"
#include "runner/results.h"
#include "runner/runtime/byte_sink.h"
#include "runner/runtime/io_error.h"

namespace runner {

/// A report format. Called only from the run driver's thread; the first error
/// ends the run or listing, and no further call is made.
class ReportFormatter {
 public:
  virtual ~ReportFormatter() = default;

  virtual IoStatus on_discovery_start() = 0;
  /// `kind` is "test" or "benchmark".
  virtual IoStatus on_test_discovered(const TestDescriptor& desc, std::string_view kind) = 0;
  virtual IoStatus on_discovery_finish(const DiscoveryTotals& totals) = 0;

  virtual IoStatus on_run_start(std::size_t test_count, std::optional<std::uint64_t> shuffle_seed) = 0;
  virtual IoStatus on_test_start(const TestDescriptor& desc) = 0;
  virtual IoStatus on_test_timeout(const TestDescriptor& desc) = 0;
  /// `state` does not yet count this result. The bytes of `output` stay
  /// where they are until on_run_finish for a failure (not a time-limit
  /// failure) and, when `state.display_output` is set, for a pass: the
  /// driver moves them into `state`'s lists (RunState::record), which never
  /// moves the bytes themselves. A pass's bytes are gone after the call
  /// otherwise.
  virtual IoStatus on_test_result(const TestDescriptor& desc, const TestOutcome& outcome,
                                  std::optional<Duration> exec_time, std::string_view output,
                                  const RunState& state) = 0;
  /// A failed try of a test that runs again (QEL_TEST_RETRIES): `outcome`
  /// is the try's failure and `outcome.tries` its number, from 1. `state`
  /// does not keep it yet; the test's own result comes later, through
  /// on_test_result, with `outcome.tries` and `outcome.flaky` set.
  virtual IoStatus on_test_retried(const TestDescriptor& desc, const TestOutcome& outcome,
                                   std::optional<Duration> exec_time, std::string_view output,
                                   const RunState& state) = 0;
  /// True exactly when state.failed == 0.
  virtual IoResult<bool> on_run_finish(const RunState& state) = 0;
};

}  // namespace runner
