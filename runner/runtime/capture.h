// capture.h - per-thread output capture.
//
// While a test runs with capture on, its thread (and every thread it starts
// through `spawn_inheriting_capture`) has a CaptureBuffer installed: writes to
// std::cout, std::cerr and std::clog and the thread's failure report land in
// that buffer, in write order, instead of the real descriptors.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace runner {

/// Bytes captured from one test; shared under a lock by the test's threads.
class CaptureBuffer {
 public:
  void append(std::string_view bytes);
  /// A copy of everything captured so far.
  std::string snapshot() const;
  /// Everything captured so far; the buffer is left empty.
  std::string take();

 private:
  mutable std::mutex mutex_;
  std::string bytes_;
};

/// The calling thread's capture, or null when it has none.
std::shared_ptr<CaptureBuffer> current_capture();
/// Installs (or, with null, removes) the calling thread's capture.
void set_current_capture(std::shared_ptr<CaptureBuffer> capture);

/// Routes std::cout, std::cerr and std::clog through the per-thread capture
/// for as long as the object lives: a thread with a capture appends to it,
/// any other thread writes to descriptor 1 or 2 directly. Install at most one
/// at a time.
class StdStreamCapture {
 public:
  StdStreamCapture();
  ~StdStreamCapture();
  StdStreamCapture(const StdStreamCapture&) = delete;
  StdStreamCapture& operator=(const StdStreamCapture&) = delete;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace runner
