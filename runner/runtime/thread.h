// thread.h - the named thread a test runs on, with its stack size and
// overflow guard.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace runner {

/// The stack size of test threads unless QEL_MIN_STACK gives another.
inline constexpr std::size_t kDefaultTestStack = 2 * 1024 * 1024;

/// One started thread. Destroying a thread that was not joined detaches it:
/// a test the driver abandons keeps running until the process ends.
class TestThread {
 public:
  TestThread() = default;
  TestThread(TestThread&& other) noexcept;
  TestThread& operator=(TestThread&& other) noexcept;
  ~TestThread();

  /// Where the new thread first runs.
  enum class Placement {
    Anywhere,
    /// On the caller's processor, for a caller that is about to wait for it:
    /// the start and the end then wake no other processor. The thread's
    /// first act gives it the caller's processors back, so the work (and any
    /// process it starts) may run anywhere the caller may.
    BesideCaller,
  };

  /// Starts `work` on a new thread named `name` (the full name for reports,
  /// a 15-byte copy for the kernel) with an overflow guard and the given
  /// stack size. Returns 0, or the error number thread creation gave.
  static int spawn(std::string name, std::size_t stack_size, std::function<void()> work,
                   TestThread& out, Placement placement = Placement::Anywhere);

  bool joinable() const { return state_ != nullptr; }
  /// Waits for the thread to end. True when something stopped it after
  /// `work` had done its part (an exception escaping `work`).
  bool join();

  struct State;  // shared by the handle and the running thread

 private:
  std::shared_ptr<State> state_;
  pthread_t handle_{};
};

}  // namespace runner
