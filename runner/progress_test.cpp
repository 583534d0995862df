// progress_test.cpp - the run's board, the texts of the status line, the heartbeat and an
// interrupted run, and the monitor that shows them.
#include "runner/progress.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace runner {
namespace {

using namespace std::chrono_literals;

RunSnapshot run_of(std::size_t finished, std::size_t total, std::vector<RunningTest> running) {
  RunSnapshot run;
  run.finished = finished;
  run.total = total;
  run.running = std::move(running);
  return run;
}

TEST(Progress, TimesAsTheTextsShowThem) {
  EXPECT_EQ(progress_time(0ms), "0s");
  EXPECT_EQ(progress_time(59999ms), "59s");
  EXPECT_EQ(progress_time(65s), "1m05s");
  EXPECT_EQ(progress_time(3599s), "59m59s");
  EXPECT_EQ(progress_time(3600s + 3min + 59s), "1h03m");
  EXPECT_EQ(progress_time(100h), "100h00m");
}

TEST(Progress, TheStatusNamesTheLongestRunningTestsThatFit) {
  const RunSnapshot run = run_of(3, 10, {{"k310_flash", 65s, nullptr},
                                          {"host_ping", 12s, nullptr},
                                          {"tile_d2h", 3s, "a card"},
                                          {"tile_h2d", 1s, "a card"}});
  const struct {
    std::size_t columns;
    std::string text;
  } rows[] = {
      {200, "[3/10] k310_flash 1m05s, host_ping 12s, tile_d2h 3s (waiting for a card), tile_h2d 1s (waiting for a card)"},
      {100, "[3/10] k310_flash 1m05s, host_ping 12s, tile_d2h 3s (waiting for a card), +1 more (1 waiting)"},
      {80, "[3/10] k310_flash 1m05s, host_ping 12s, +2 more (2 waiting)"},
      {50, "[3/10] k310_flash 1m05s, +3 more (2 waiting)"},
      {43, "[3/10] k310_f... 1m05s, +3 more (2 waiting)"},  // the first name cut, the note kept
      {41, "[3/10] +4 more (2 waiting)"},                   // no room for enough of it
      {10, "[3/10]"},
      {5, ""},
  };
  for (const auto& row : rows) {
    const std::string text = status_text(run, row.columns);
    EXPECT_EQ(text, row.text) << row.columns << " columns";
    EXPECT_LE(text.size(), row.columns);
  }
  EXPECT_EQ(status_text(run_of(0, 1, {}), 80), "[0/1]");
  EXPECT_EQ(status_text(run_of(0, 1, {{"a\x1b[2Jb", 1s, nullptr}}), 80), "[0/1] a?[2Jb 1s") << "names shown printable";
}

TEST(Progress, HeartbeatAndInterruptedRunTexts) {
  RunSnapshot run = run_of(4, 10, {{"k310_flash", 11'204ms, nullptr}, {"host_ping", 3'010ms, "the card lock"}});
  run.elapsed = 12'345ms;
  run.passed = 3;
  run.failed = 1;
  EXPECT_EQ(heartbeat_line(run),
            "heartbeat: 4 of 10 finished after 12s; running: k310_flash 11s, host_ping 3s (waiting for the card lock)\n");
  EXPECT_EQ(interrupted_text(15, run),
            "\ninterrupted by signal 15 (SIGTERM) after 12.35s; finished 4 of 10: 3 passed; 1 failed; 0 ignored; 0 measured\n"
            "still running: k310_flash for 11.20s, host_ping for 3.01s (waiting for the card lock)\n");
  run.running.clear();
  EXPECT_EQ(heartbeat_line(run), "heartbeat: 4 of 10 finished after 12s; running: none\n");
  EXPECT_EQ(interrupted_text(2, run).substr(interrupted_text(2, run).find('\n', 1)), "\nstill running: none\n");
}

// The board lists the running tests the longest running first, with the
// waits their threads mark, and the counts of the finished ones.
TEST(Progress, TheBoardKnowsTheRunningTestsTheirWaitsAndTheCounts) {
  RunBoard board;
  const auto start = RunBoard::Clock::now();
  board.begin(5, 2, start);
  const auto first = board.test_started(7, "first");
  const auto second = board.test_started(3, "second");
  std::mutex m;
  std::condition_variable cv;
  bool waiting = false, done = false;
  std::thread test([&] {
    const ActivityScope scope(second);
    const WaitingForTurn outer("the card lock");
    {
      const WaitingForTurn inner("a card");
      std::unique_lock lock(m);
      waiting = true;
      cv.notify_all();
      cv.wait(lock, [&] { return done; });
    }
    EXPECT_STREQ(second->waiting_for(), "the card lock") << "the outer wait shows again";
  });
  {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return waiting; });
  }
  RunSnapshot run = board.snapshot(start + 10s);
  ASSERT_EQ(run.running.size(), 2u);
  EXPECT_EQ(run.running[0].name, "first");
  EXPECT_EQ(run.running[0].waiting_for, nullptr);
  EXPECT_EQ(run.running[1].name, "second");
  EXPECT_STREQ(run.running[1].waiting_for, "a card");
  EXPECT_GE(run.running[0].elapsed, run.running[1].elapsed);
  EXPECT_EQ(run.elapsed, 10s);
  {
    std::lock_guard lock(m);
    done = true;
  }
  cv.notify_all();
  test.join();
  EXPECT_EQ(second->waiting_for(), nullptr) << "no wait once the marks are gone";
  EXPECT_EQ(first->waiting_for(), nullptr);
  const WaitingForTurn outside("a card");  // no test's activity on this thread: marks nothing

  RunState state;
  state.passed = 1;
  state.ignored = 1;
  board.test_finished(7, state);
  run = board.snapshot(start);
  EXPECT_EQ(run.total, 5u);
  EXPECT_EQ(run.filtered_out, 2u);
  EXPECT_EQ(run.finished, 2u);
  EXPECT_EQ(run.passed, 1u);
  ASSERT_EQ(run.running.size(), 1u);
  EXPECT_EQ(run.running[0].name, "second");
  EXPECT_EQ(run.elapsed, Duration{}) << "never below zero";
  board.begin(1, 0, start);
  EXPECT_TRUE(board.snapshot().running.empty()) << "a new run starts afresh";
}

// What the monitor did, in order, for a test to wait on.
struct Calls {
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::string> seen;
  void add(std::string call) {
    std::lock_guard lock(m);
    seen.push_back(std::move(call));
    cv.notify_all();
  }
  // Waits (ten seconds at most) until `n` calls came; a copy of them.
  std::vector<std::string> wait_for(std::size_t n) {
    std::unique_lock lock(m);
    cv.wait_for(lock, 10s, [&] { return seen.size() >= n; });
    return seen;
  }
};

// A result counts as finished before the reports write it: a signal in
// between never names as running a test whose result a report holds.
TEST(Progress, AReportedResultIsFinishedBeforeTheStateCountsIt) {
  RunBoard board;
  board.begin(2, 0, RunBoard::Clock::now());
  (void)board.test_started(0, "fails");
  (void)board.test_started(1, "runs_on");
  board.test_reported(0, TestOutcome::failed());
  const RunSnapshot run = board.snapshot();
  EXPECT_EQ(run.finished, 1u);
  EXPECT_EQ(run.failed, 1u);
  ASSERT_EQ(run.running.size(), 1u);
  EXPECT_EQ(run.running[0].name, "runs_on");
  RunState state;
  state.failed = 1;
  board.test_finished(0, state);
  EXPECT_EQ(board.snapshot().finished, 1u) << "counted once";
}

TEST(Progress, TheMonitorRedrawsAndBeatsAsAskedAndNotAfterItStops) {
  RunBoard board;
  const auto start = RunBoard::Clock::now();
  board.begin(2, 0, start);
  (void)board.test_started(0, "slow");
  Calls calls;
  ProgressMonitor::Options options;
  options.redraw = [&](const RunSnapshot& run) { calls.add("draw " + status_text(run, 80).substr(0, 10)); };
  options.first_redraw = 0ms;
  options.redraw_period = 1ms;
  options.heartbeat = 1ms;
  options.write_heartbeat = [&](const std::string& line) { calls.add(line.substr(0, 10)); };
  ProgressMonitor monitor(board, options, start);
  const std::vector<std::string> seen = calls.wait_for(6);
  monitor.stop();
  const std::size_t after_stop = calls.wait_for(0).size();
  EXPECT_NE(std::find(seen.begin(), seen.end(), "draw [0/2] slow"), seen.end());
  EXPECT_NE(std::find(seen.begin(), seen.end(), "heartbeat:"), seen.end());
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(calls.wait_for(0).size(), after_stop) << "nothing after stop()";
}

// While something else writes to the terminal the line lives one redraw
// period, then is erased until the next shared period.
TEST(Progress, AStatusLineOnASharedTerminalIsShortLived) {
  RunBoard board;
  const auto start = RunBoard::Clock::now();
  board.begin(1, 0, start);
  Calls calls;
  std::atomic<bool> shared{true};
  ProgressMonitor::Options options;
  options.redraw = [&](const RunSnapshot&) { calls.add("draw"); };
  options.erase = [&] { calls.add("erase"); };
  options.shared = [&] { return shared.load(); };
  options.first_redraw = 0ms;
  options.redraw_period = 1ms;
  options.shared_period = 5ms;
  ProgressMonitor monitor(board, options, start);
  std::vector<std::string> seen = calls.wait_for(6);
  ASSERT_GE(seen.size(), 6u);
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(seen[i], i % 2 == 0 ? "draw" : "erase") << i;
  shared = false;
  const std::size_t now = calls.wait_for(0).size();
  seen = calls.wait_for(now + 4);
  monitor.stop();
  // Once the terminal is the report's alone, the line stays: no more erases.
  std::size_t erases = 0;
  for (std::size_t i = now + 2; i < seen.size(); ++i) erases += seen[i] == "erase";
  EXPECT_EQ(erases, 0u);
}

TEST(Progress, AMonitorWithNothingToShowStartsNoThread) {
  RunBoard board;
  ProgressMonitor::Options options;
  options.heartbeat = 1ms;  // without a writer: no heartbeat
  ProgressMonitor monitor(board, options, RunBoard::Clock::now());
  monitor.stop();
}

}  // namespace
}  // namespace runner
