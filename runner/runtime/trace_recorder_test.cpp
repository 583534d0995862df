// trace_recorder_test.cpp - tries, runners and waits recorded on tests' threads for the timeline.
#include "runner/runtime/trace_recorder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "runner/runtime/test_activity.h"
#include "runner/runtime/test_scope.h"

namespace runner {
namespace {

TEST(TraceRecorder, NothingIsRecordedWithoutARecording) {
  EXPECT_FALSE(trace_recording());
  {
    const TracedTry before("before", 1);  // began before the recording: not its
    const TraceRecording recording;
    EXPECT_TRUE(trace_recording());
    const TracedSpan runner(TraceSpan::Kind::Runner, "outside");
    EXPECT_EQ(recording.latest("before", TraceClock::now()), std::nullopt);
  }
  EXPECT_FALSE(trace_recording());
  const TraceRecording recording;
  EXPECT_EQ(recording.latest("before", TraceClock::now()), std::nullopt) << "an earlier recording's try is gone";
}

// What one try records: a wait, a runner with its pid, seed and end, the
// card, all within the try; taken once.
TEST(TraceRecorder, ATryHoldsItsWaitsAndRunnersInOrderAndIsTakenOnce) {
  TraceRecording recording;
  {
    const TracedTry traced("test_a", 2);
    const TestScope scope;
    {
      const WaitingForTurn waiting("a card");
    }
    set_test_card("c1");
    TracedSpan runner(TraceSpan::Kind::Runner, "qel-host-e2e", "0x1");
    trace_runner_started(4242);
    EXPECT_EQ(recording.take("test_a", 2), std::nullopt) << "a running try is not taken";
    runner.ended("exit status: 0");
  }
  EXPECT_EQ(recording.take("test_a", 1), std::nullopt) << "another try";
  EXPECT_EQ(recording.take("test_b", 2), std::nullopt) << "another test";
  const std::optional<TraceTry> taken = recording.take("test_a", 2);
  ASSERT_TRUE(taken.has_value());
  EXPECT_FALSE(taken->open);
  EXPECT_EQ(taken->card, "c1");
  ASSERT_EQ(taken->spans.size(), 2u);
  const TraceSpan& wait = taken->spans[0];
  const TraceSpan& runner = taken->spans[1];
  EXPECT_EQ(wait.kind, TraceSpan::Kind::Wait);
  EXPECT_EQ(wait.name, "a card");
  EXPECT_EQ(runner.kind, TraceSpan::Kind::Runner);
  EXPECT_EQ(runner.name, "qel-host-e2e");
  EXPECT_EQ(runner.pid, 4242);
  EXPECT_EQ(runner.seed, "0x1");
  EXPECT_EQ(runner.ended, "exit status: 0");
  EXPECT_LE(taken->begin, wait.begin);
  EXPECT_LE(wait.begin, wait.end);
  EXPECT_LE(wait.end, runner.begin);
  EXPECT_LE(runner.begin, runner.end);
  EXPECT_LE(runner.end, taken->end);
  EXPECT_FALSE(wait.open || runner.open);
  EXPECT_EQ(recording.take("test_a", 2), std::nullopt) << "taken once";
}

// The thread that stops the run reads a running try as it stands, what is
// open cut at its moment, while the test's thread goes on.
TEST(TraceRecorder, TheLatestTryOfARunningTestIsCutAtTheMomentItIsRead) {
  TraceRecording recording;
  std::atomic<int> step{0};
  std::thread test([&] {
    {
      const TracedTry first("retried", 1);
    }
    const TracedTry second("retried", 2);
    const TracedSpan runner(TraceSpan::Kind::Runner, "qel-hardware-e2e");
    trace_runner_started(7);
    step = 1;
    while (step != 2) std::this_thread::yield();
  });
  while (step != 1) std::this_thread::yield();
  const TraceClock::time_point now = TraceClock::now();
  const std::optional<TraceTry> latest = recording.latest("retried", now);
  step = 2;
  test.join();
  ASSERT_TRUE(latest.has_value());
  EXPECT_EQ(latest->number, 2u);
  EXPECT_TRUE(latest->open);
  EXPECT_EQ(latest->end, now);
  ASSERT_EQ(latest->spans.size(), 1u);
  EXPECT_TRUE(latest->spans[0].open);
  EXPECT_EQ(latest->spans[0].end, now);
  EXPECT_EQ(latest->spans[0].pid, 7);
  EXPECT_EQ(latest->spans[0].ended, "");
  // Both tries ended since, and are there to be taken.
  EXPECT_TRUE(recording.take("retried", 1).has_value());
  const std::optional<TraceTry> second = recording.take("retried", 2);
  ASSERT_TRUE(second.has_value());
  EXPECT_FALSE(second->spans.at(0).open);
}

// Many test threads record while another reads: each try keeps its own
// spans (the thread checker watches the record).
TEST(TraceRecorder, TriesOfManyThreadsKeepTheirOwnSpans) {
  TraceRecording recording;
  constexpr int kThreads = 8;
  constexpr int kTries = 50;
  std::atomic<bool> done{false};
  std::thread reader([&] {
    while (!done) (void)recording.latest("test_3", TraceClock::now());
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      const std::string name = "test_" + std::to_string(t);
      for (int i = 1; i <= kTries; ++i) {
        const TracedTry traced(name, static_cast<std::size_t>(i));
        const TracedSpan runner(TraceSpan::Kind::Runner, name);
        trace_runner_started(t * 1000 + i);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  done = true;
  reader.join();
  for (int t = 0; t < kThreads; ++t) {
    const std::string name = "test_" + std::to_string(t);
    for (int i = 1; i <= kTries; ++i) {
      const std::optional<TraceTry> taken = recording.take(name, static_cast<std::size_t>(i));
      ASSERT_TRUE(taken.has_value()) << name << " try " << i;
      ASSERT_EQ(taken->spans.size(), 1u);
      EXPECT_EQ(taken->spans[0].name, name);
      EXPECT_EQ(taken->spans[0].pid, t * 1000 + i);
    }
  }
}

}  // namespace
}  // namespace runner
