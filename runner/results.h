// results.h - the records of finished tests and of a run: what the scheduler
// keeps, the classifier produces and every report format reads.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "runner/catalogue.h"
#include "runner/runtime/captured_bytes.h"

namespace runner {

using Duration = std::chrono::nanoseconds;

/// Figures of a measured benchmark (nanoseconds per iteration).
struct BenchSamples {
  double median = 0;
  double deviation = 0;  // maximum minus minimum
  double sum = 0;        // sum of the per-iteration sample times
  std::uint64_t mb_per_s = 0;
  friend bool operator==(const BenchSamples&, const BenchSamples&) = default;
};

/// The classification of one finished test.
struct TestOutcome {
  enum class Kind { Ok, Failed, FailedWithMessage, Ignored, Bench, TimeLimitExceeded };
  Kind kind = Kind::Ok;
  /// FailedWithMessage: why it failed. Failed: the failure text that
  /// stopped the body, when known (the console and the specified machine
  /// formats never show it; the CI report file does).
  std::string message;
  BenchSamples bench;   // Bench only
  /// The card of the machine's pool the test held (runtime/test_scope.h);
  /// the JSON events and the CI report file name it.
  std::optional<std::string> card;
  /// The tries the test took (QEL_TEST_RETRIES), or for a failed try that
  /// runs again its number; 1 without retries. Counted from 1.
  std::size_t tries = 1;
  /// The test passed after failing: it counts as passed, or under
  /// QEL_TEST_FLAKY=fail as a failure (then Failed, with a message saying so).
  bool flaky = false;

  static TestOutcome ok() { return {Kind::Ok, {}, {}, {}}; }
  static TestOutcome failed(std::string text = {}) { return {Kind::Failed, std::move(text), {}, {}}; }
  static TestOutcome failed_with_message(std::string m) { return {Kind::FailedWithMessage, std::move(m), {}, {}}; }
  static TestOutcome ignored() { return {Kind::Ignored, {}, {}, {}}; }
  static TestOutcome bench_result(BenchSamples s) { return {Kind::Bench, {}, s, {}}; }
  static TestOutcome time_limit_exceeded() { return {Kind::TimeLimitExceeded, {}, {}, {}}; }

  /// Failed, FailedWithMessage and TimeLimitExceeded count as failures.
  bool is_failure() const {
    return kind == Kind::Failed || kind == Kind::FailedWithMessage || kind == Kind::TimeLimitExceeded;
  }
  friend bool operator==(const TestOutcome&, const TestOutcome&) = default;
};

/// What a finished test hands to the run driver.
struct TestCompletion {
  std::size_t id = 0;
  TestDescriptor desc;
  TestOutcome outcome;
  std::optional<Duration> exec_time;  // only when the run carries time limits
  CapturedBytes output;               // captured bytes
  /// A failed try of a test that runs again (QEL_TEST_RETRIES), its number
  /// in `outcome.tries`: not the test's result, which comes later.
  bool retried = false;
};

/// A test with its captured output, as the end-of-run lists hold it. A
/// failure with a message of its own carries that message as its note, which
/// the console shows as "note: {note}" right after the output; it is not
/// output.
struct TestWithOutput {
  TestDescriptor desc;
  CapturedBytes output;
  std::optional<std::string> note;  // FailedWithMessage only
  /// With retries on: the try this entry reports (from 1), for a failed try
  /// and for a result after several tries; 0 otherwise.
  std::size_t try_number = 0;
  /// The card the try ran on, if it held one.
  std::optional<std::string> card;
};
// The lists move their entries as they grow, never copy them: a copy would
// double a large capture's memory, and move the bytes that formats keep a view
// of (ReportFormatter::on_test_result).
static_assert(std::is_nothrow_move_constructible_v<TestWithOutput>);

/// A test that passed after failing (QEL_TEST_RETRIES), and where.
struct FlakyTest {
  std::string name;
  std::size_t tries = 0;                  // the try that passed
  std::vector<std::string> failed_cards;  // of the failed tries that held one, in try order
  std::optional<std::string> passed_card;
};

/// Totals and lists of one reported run. Owned by the run driver.
struct RunState {
  std::size_t total = 0;
  std::size_t passed = 0;
  std::size_t failed = 0;
  std::size_t ignored = 0;
  std::size_t filtered_out = 0;
  std::size_t measured = 0;
  std::optional<Duration> exec_time;
  std::map<std::string, std::pair<double, double>> metrics;  // name -> (value, noise)
  std::vector<TestWithOutput> failures;
  std::vector<TestWithOutput> successes;
  std::vector<TestWithOutput> ignores;
  std::vector<TestWithOutput> time_failures;
  bool display_output = false;
  /// Failed tests run again (QEL_TEST_RETRIES): the reports name tries and
  /// count the flaky tests.
  bool retries = false;
  /// The report file that keeps more of each test's log (QEL_TEST_REPORT),
  /// which the console names where it shows only a log's end.
  std::optional<std::string> log_report_file;
  /// Every failed try that ran again, in arrival order, its try number and
  /// card set; a test's failed final try is in `failures` as ever.
  std::vector<TestWithOutput> failed_tries;
  /// The tests that passed after failing, in the order of their results
  /// (under QEL_TEST_FLAKY=fail they count in `failed` too).
  std::vector<FlakyTest> flaky_tests;

  /// passed + failed + ignored + measured == total.
  bool invariant_holds() const { return passed + failed + ignored + measured == total; }

  /// Counts a finished test and keeps it, in arrival order: a pass in
  /// `successes`; a failure in `failures`, its message as the note when it
  /// has one of its own; a time-limit failure in `time_failures`; an ignored
  /// test in `ignores`; a benchmark's median and deviation in `metrics` under
  /// its name (its output is dropped). `total` is the driver's and stays as
  /// it is. The output is moved, not copied: its bytes stay where they are.
  /// A flaky test also goes into `flaky_tests`, with the cards of its
  /// failed tries from `failed_tries`.
  void record(TestCompletion completion);
  /// Keeps a failed try that runs again in `failed_tries`; counts nothing.
  void record_retried(TestCompletion completion);
};

/// Totals of a listing.
struct DiscoveryTotals {
  std::size_t tests = 0;
  std::size_t benchmarks = 0;
  std::size_t ignored = 0;
};

}  // namespace runner
