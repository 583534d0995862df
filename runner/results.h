// results.h - the records of finished tests and of a run: what the scheduler
// keeps, the classifier produces and every report format reads.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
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

  static TestOutcome ok() { return {Kind::Ok, {}, {}}; }
  static TestOutcome failed(std::string text = {}) { return {Kind::Failed, std::move(text), {}}; }
  static TestOutcome failed_with_message(std::string m) { return {Kind::FailedWithMessage, std::move(m), {}}; }
  static TestOutcome ignored() { return {Kind::Ignored, {}, {}}; }
  static TestOutcome bench_result(BenchSamples s) { return {Kind::Bench, {}, s}; }
  static TestOutcome time_limit_exceeded() { return {Kind::TimeLimitExceeded, {}, {}}; }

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
};

/// A test with its captured output, as the end-of-run lists hold it.
using TestWithOutput = std::pair<TestDescriptor, CapturedBytes>;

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

  /// passed + failed + ignored + measured == total.
  bool invariant_holds() const { return passed + failed + ignored + measured == total; }
};

/// Totals of a listing.
struct DiscoveryTotals {
  std::size_t tests = 0;
  std::size_t benchmarks = 0;
  std::size_t ignored = 0;
};

}  // namespace runner
