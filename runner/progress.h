// progress.h - what the run is doing while it runs: the running tests and
// their times, the counts so far, and the texts that show them (the status
// line at a terminal, the heartbeat on standard error, the report of an
// interrupted run).
//
// The scheduler keeps a RunBoard up to date on the driver's thread; the
// progress monitor's thread and the thread that stops the run on a signal
// read it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "runner/results.h"
#include "runner/runtime/test_activity.h"

namespace runner {

/// One running test as the board last saw it.
struct RunningTest {
  std::string name;
  Duration elapsed{};
  /// What it waits for ("a card", "the card lock"), or null.
  const char* waiting_for = nullptr;
};

/// The run (a soak's pass) at one moment.
struct RunSnapshot {
  Duration elapsed{};        // since the run's start
  std::size_t total = 0;     // selected tests and benchmarks
  std::size_t finished = 0;  // of them
  std::size_t passed = 0, failed = 0, ignored = 0, measured = 0, filtered_out = 0;
  /// The running tests, the longest running first.
  std::vector<RunningTest> running;
};

/// The tests of the run that are running, and the counts of those that
/// finished. Updated by the driver's thread, read from any thread.
class RunBoard {
 public:
  using Clock = std::chrono::steady_clock;

  /// A new run (a soak's next pass) of `total` tests, `filtered_out` left
  /// out, that started at `started`.
  void begin(std::size_t total, std::size_t filtered_out, Clock::time_point started);
  /// The test numbered `id` started now; the activity its thread is to mark
  /// its waits in (runtime/test_activity.h).
  std::shared_ptr<TestActivity> test_started(std::size_t id, std::string name);
  /// The test numbered `id` finished with `outcome`, which the reports are
  /// about to write: from now on it counts as finished, so that a run
  /// stopped meanwhile never names as running a test whose result a report
  /// already holds.
  void test_reported(std::size_t id, const TestOutcome& outcome);
  /// The test numbered `id` finished and `state` counts it.
  void test_finished(std::size_t id, const RunState& state);
  RunSnapshot snapshot(Clock::time_point now = Clock::now()) const;

 private:
  struct Running {
    std::string name;
    Clock::time_point started;
    std::shared_ptr<TestActivity> activity;
  };
  mutable std::mutex mutex_;
  Clock::time_point started_ = Clock::now();
  RunSnapshot counts_;  // without `running` and `elapsed`
  std::map<std::size_t, Running> running_;
};

/// A duration as the progress texts show it: "7s", "1m05s", "2h03m"
/// (rounded down).
std::string progress_time(Duration elapsed);

/// The status line's text in at most `columns` columns: "[3/10]" (finished
/// of the selected), then as many running tests as fit, the longest running
/// first, each "NAME 12s" with " waiting for a card" while it waits, and
/// ", +N more" for those that do not fit; a name too long for the line is
/// cut. Empty when not even the counts fit.
std::string status_text(const RunSnapshot& run, std::size_t columns);

/// The heartbeat's line: "heartbeat: 3 of 10 finished after 2m00s; running:
/// NAME 1m58s, NAME 40s (waiting for a card)" (or "running: none") and a
/// line feed.
std::string heartbeat_line(const RunSnapshot& run);

/// What standard error says when `signal` stops the run: an empty line,
/// "interrupted by signal 15 (SIGTERM) after 12.35s; finished 4 of 10: 3
/// passed; 1 failed; 0 ignored; 0 measured", then "still running: NAME for
/// 11.20s, NAME for 3.01s (waiting for a card)" (or "still running: none").
std::string interrupted_text(int signal, const RunSnapshot& run);

/// A thread that shows the run's progress while it runs: it redraws the
/// status line and writes the heartbeat, each only when asked for.
class ProgressMonitor {
 public:
  using Clock = std::chrono::steady_clock;
  struct Options {
    /// Draws the status line (none: no status line), and erases it.
    std::function<void(const RunSnapshot&)> redraw;
    std::function<void()> erase;
    /// The run's time before the first draw, and the least time between draws.
    Clock::duration first_redraw = std::chrono::seconds(1);
    Clock::duration redraw_period = std::chrono::milliseconds(250);
    /// Whether something else writes to the status line's terminal at the
    /// moment (a runner that inherited it), which nothing can erase the
    /// line before: while it does, the line is drawn for one redraw period
    /// once every `shared_period`, and erased in between.
    std::function<bool()> shared;
    Clock::duration shared_period = std::chrono::seconds(2);
    /// Writes a heartbeat line every `heartbeat` (none: no heartbeat).
    std::optional<Clock::duration> heartbeat;
    std::function<void(const std::string& line)> write_heartbeat;
  };
  /// Starts the thread, when there is something to show, for the run that
  /// started at `started`.
  ProgressMonitor(const RunBoard& board, Options options, Clock::time_point started);
  /// Stops and joins the thread.
  ~ProgressMonitor();
  ProgressMonitor(const ProgressMonitor&) = delete;
  ProgressMonitor& operator=(const ProgressMonitor&) = delete;

  /// Stops the thread; no call of `redraw` or `write_heartbeat` after it.
  void stop();

 private:
  void loop(Clock::time_point started);
  const RunBoard& board_;
  Options options_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace runner
