// capture.h - per-thread output capture.
//
// While a test runs with capture on, its thread (and every thread it starts
// through `spawn_inheriting_capture`) has a CaptureBuffer installed: writes to
// std::cout, std::cerr and std::clog and the thread's failure report land in
// that buffer, in write order, instead of the real descriptors.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "runner/runtime/captured_bytes.h"

namespace runner {

/// Of a test's captured child output, the first this many bytes are kept...
inline constexpr std::size_t kChildOutputHead = std::size_t{1} << 20;
/// ...and the last this many, with one line between naming what was left out.
inline constexpr std::size_t kChildOutputTail = std::size_t{7} << 20;

/// Bytes captured from one test; shared under a lock by the test's threads.
class CaptureBuffer {
 public:
  void append(std::string_view bytes);
  /// Appends output of a child process the test started. Of all the child
  /// output one buffer receives, the first kChildOutputHead bytes and the
  /// last kChildOutputTail are kept, in place, with the line
  /// "[... {n} bytes of runner output left out ...]" where bytes were left
  /// out (on a line of its own). The kept tail takes its place in the text
  /// when the test next writes, or when the text is read; child output that
  /// arrives after that is kept only as far as the tail still has room.
  void append_child_output(std::string_view bytes);
  /// A copy of everything captured so far.
  std::string snapshot() const;
  /// Everything captured so far, without a copy; the buffer is left empty.
  CapturedBytes take();

 private:
  void settle_locked();

  mutable std::mutex mutex_;
  CapturedBytes bytes_;
  std::size_t child_bytes_ = 0;               // child output received so far
  CapturedBytes tail_;                        // child output past the head, not yet in bytes_
  std::size_t tail_oldest_ = 0;               // where the oldest byte of a full tail is
  std::size_t tail_room_ = kChildOutputTail;  // what the tail may still keep
  std::size_t left_out_ = 0;                  // child bytes dropped since the tail last settled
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
