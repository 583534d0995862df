// test_activity.h - what a running test is doing that the progress reports
// show: a wait for its turn at the machine's cards or the card lock.
//
// The scheduler gives each running test a TestActivity and installs it on the
// test's thread (ActivityScope) for all its tries; code the test calls there
// marks a wait with a WaitingForTurn for as long as it waits, and the
// progress reports read the mark from any thread.
#pragma once

#include <atomic>
#include <memory>

#include "runner/runtime/trace_recorder.h"

namespace runner {

/// The shared record of one running test's activity.
class TestActivity {
 public:
  /// What the test waits for ("a card", "the card lock"), or null while it
  /// does not wait. Any thread.
  const char* waiting_for() const { return waiting_for_.load(std::memory_order_acquire); }

 private:
  friend class WaitingForTurn;
  std::atomic<const char*> waiting_for_{nullptr};
};

/// Makes `activity` the calling thread's running test's for this object's
/// life, and puts back the one before it.
class ActivityScope {
 public:
  explicit ActivityScope(std::shared_ptr<TestActivity> activity);
  ~ActivityScope();
  ActivityScope(const ActivityScope&) = delete;
  ActivityScope& operator=(const ActivityScope&) = delete;

 private:
  std::shared_ptr<TestActivity> saved_;
};

/// Marks the calling thread's running test as waiting for `what` (a string
/// that outlives the mark: a literal) for this object's life; a wait inside
/// another shows until it ends, then the outer one again. Outside a test it
/// marks nothing. While a trace is recorded, the wait is a span of the
/// test's try (trace_recorder.h).
class WaitingForTurn {
 public:
  explicit WaitingForTurn(const char* what);
  ~WaitingForTurn();
  WaitingForTurn(const WaitingForTurn&) = delete;
  WaitingForTurn& operator=(const WaitingForTurn&) = delete;

 private:
  std::shared_ptr<TestActivity> activity_;
  const char* outer_ = nullptr;
  TracedSpan traced_;
};

}  // namespace runner
