// channel.h - the channel over which test threads hand their completions to
// the run driver: many senders, one receiver, unbounded, arrival order.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

#include "runner/report/formatter.h"

namespace runner {

class CompletionChannel {
 public:
  using Clock = std::chrono::steady_clock;

  /// Never blocks.
  void send(TestCompletion completion) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      queue_.push_back(std::move(completion));
    }
    ready_.notify_one();
  }

  /// Waits as long as it takes for the next completion.
  TestCompletion receive() {
    std::unique_lock<std::mutex> lock(mutex_);
    ready_.wait(lock, [this] { return !queue_.empty(); });
    return pop();
  }

  /// Waits until `deadline` at most (not at all once it has passed);
  /// nothing when no completion arrived by then.
  std::optional<TestCompletion> receive_until(Clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!ready_.wait_until(lock, deadline, [this] { return !queue_.empty(); })) return std::nullopt;
    return pop();
  }

 private:
  TestCompletion pop() {
    TestCompletion c = std::move(queue_.front());
    queue_.pop_front();
    return c;
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<TestCompletion> queue_;
};

}  // namespace runner
