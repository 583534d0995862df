// scheduler.h - running the selected tests of a run on their threads and
// reporting each completion.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "runner/channel.h"
#include "runner/progress.h"
#include "runner/report/formatter.h"
#include "runner/runtime/byte_sink.h"
#include "runner/runtime/thread.h"
#include "runner/test_body.h"

namespace runner {

/// A selected entry with its number in the run. Shared, so that a test's
/// thread holds it without a copy and can outlive the run that abandoned it.
struct NumberedEntry {
  std::size_t id = 0;
  std::shared_ptr<const TestEntry> entry;
};

struct SchedulerOptions {
  std::size_t workers = 1;
  /// How long a test runs before its long-running warning (several workers).
  std::chrono::steady_clock::duration warning_period = std::chrono::seconds(60);
  bool force_ignore = false;  // --bench without --test
  bool fail_fast = false;
  TestRunOptions test;
  std::size_t stack_size = kDefaultTestStack;
  /// For tests: an error number that thread creation should fail with (0: none).
  std::function<int()> spawn_fault;
  /// Where each result's log line goes (`--logfile`); none when null.
  ByteSink* log = nullptr;
  /// Where a test that gets no thread of its own is announced (none: nowhere).
  ByteSink* warnings = nullptr;
  /// Kept up to date with the running tests and the counts (none: no board).
  RunBoard* board = nullptr;
};

/// Runs tests and benchmarks, makes every formatter call of the tests'
/// lifecycle, writes the log lines and keeps `state`. The first I/O error
/// ends it at once; running tests are then abandoned.
class TestScheduler {
 public:
  TestScheduler(ReportFormatter& formatter, RunState& state, SchedulerOptions options);

  /// Runs the tests with the configured worker count. True when fail-fast
  /// stopped it (running tests are abandoned).
  IoResult<bool> run_tests(std::vector<NumberedEntry> tests);

  /// Runs the benchmarks one at a time, in order; never force-ignored.
  IoStatus run_benchmarks(std::vector<NumberedEntry> benchmarks);

  /// The completion's log line, on_test_result, then the totals (RunState::record).
  IoStatus handle_completion(TestCompletion completion);

 private:
  /// Starts the test's thread. Its completion arrives over the channel once
  /// the thread has ended its work, so the thread may be joined after that.
  TestThread start(const NumberedEntry& test, bool force_ignore,
                   TestThread::Placement placement = TestThread::Placement::Anywhere);
  IoResult<bool> run_one_at_a_time(std::vector<NumberedEntry> tests);
  IoResult<bool> run_parallel(std::vector<NumberedEntry> tests);
  bool stops_run(const TestOutcome& outcome) const;
  /// With retries, at one worker: reports the running test's failed tries
  /// until its result arrives, which stays in the channel.
  IoStatus handle_retried_tries();

  ReportFormatter& formatter_;
  RunState& state_;
  SchedulerOptions options_;
  std::shared_ptr<CompletionChannel> channel_ = std::make_shared<CompletionChannel>();
};

}  // namespace runner
