// channel.h - the channel over which test threads hand their completions to
// the run driver: many senders, one receiver, unbounded, arrival order.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <vector>

#include "runner/results.h"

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

  /// Puts a received completion back, to be received next.
  void send_first(TestCompletion completion) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (head_ > 0) {
        queue_[--head_] = std::move(completion);
      } else {
        queue_.insert(queue_.begin(), std::move(completion));
      }
    }
    ready_.notify_one();
  }

  /// Waits as long as it takes for the next completion.
  TestCompletion receive() {
    std::unique_lock<std::mutex> lock(mutex_);
    ready_.wait(lock, [this] { return head_ < queue_.size(); });
    return pop();
  }

  /// Waits until `deadline` at most (not at all once it has passed);
  /// nothing when no completion arrived by then.
  std::optional<TestCompletion> receive_until(Clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!ready_.wait_until(lock, deadline, [this] { return head_ < queue_.size(); })) return std::nullopt;
    return pop();
  }

 private:
  // The queue is queue_[head_..]: a drained queue keeps its storage, so
  // sending after the first few completions allocates nothing.
  TestCompletion pop() {
    TestCompletion c = std::move(queue_[head_++]);
    if (head_ == queue_.size()) {
      queue_.clear();
      head_ = 0;
    } else if (head_ >= 64 && head_ * 2 >= queue_.size()) {
      queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(head_));
      head_ = 0;
    }
    return c;
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::vector<TestCompletion> queue_;
  std::size_t head_ = 0;
};

}  // namespace runner
