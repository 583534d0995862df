// lock_within.h - a mutex taken within a time, for the thread that stops the
// run on a signal: a writer that a blocked terminal or pipe holds up must not
// keep it from ending the runners.
#pragma once

#include <chrono>
#include <mutex>
#include <thread>

namespace runner {

/// `mutex` locked when it could be within `patience` (tried once, then
/// every millisecond), else not locked. A plain try_lock loop, which every
/// thread checker sees, where a timed mutex's timed lock may go unseen.
inline std::unique_lock<std::mutex> lock_within(std::mutex& mutex, std::chrono::milliseconds patience) {
  std::unique_lock lock(mutex, std::try_to_lock);
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (!lock.owns_lock() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    (void)lock.try_lock();
  }
  return lock;
}

}  // namespace runner
