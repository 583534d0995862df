// test_body.h - running one test's body: its capture, its clock, and the
// classification of what it left behind.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "runner/catalogue.h"
#include "runner/results.h"
#include "runner/settings.h"

namespace runner {

/// How test bodies run in this run.
struct TestRunOptions {
  bool capture = true;                      // false under --no-capture
  std::optional<TimeOptions> time_options;  // bodies are timed when present
  RetrySettings retry;                      // a failed test's further tries
};

/// Runs `entry`'s body on the calling thread: installs a fresh capture
/// (when capturing), times the body (when timing), catches whatever stops it
/// and classifies it. A `Benchmark` entry is measured and yields `Bench`; a
/// `BenchmarkAsTest` runs its benchmark body once as a plain test.
/// `avoid_cards` are the cards of earlier failed tries (TestScope).
TestCompletion run_test_body(std::size_t id, const TestEntry& entry, const TestRunOptions& options,
                             std::vector<std::string> avoid_cards = {});

/// Runs the body as run_test_body does and, while it fails and tries are
/// left (options.retry), again: each failed try that runs again goes to
/// `retried` (marked so, its number in `outcome.tries`) before the next
/// starts, which avoids the cards the test failed on. The value is the last
/// try's completion, with the tries it took and, when it passed after
/// failing, marked flaky (a failure under `flaky_fails`). A benchmark that
/// is measured runs once. Each try is a TracedTry (runtime/trace_recorder.h)
/// that has ended before its completion is handed on.
TestCompletion run_test_tries(std::size_t id, const TestEntry& entry, const TestRunOptions& options,
                              const std::function<void(TestCompletion)>& retried);

}  // namespace runner
