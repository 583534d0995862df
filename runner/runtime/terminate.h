// terminate.h - what happens when a failure stop cannot unwind.
//
// An exception that escapes a noexcept function, or one thrown while another
// unwinds, ends in std::terminate. While a run captures test output, the
// handler installed here first writes everything the failing thread captured
// so far to standard output, then the failure report to standard error, and
// then aborts, so that the output that explains the failure is not lost.
#pragma once

#include <exception>

namespace runner {

/// Installs the handler for as long as the object lives; the previous
/// handler comes back afterwards.
class TerminateHook {
 public:
  TerminateHook();
  ~TerminateHook();
  TerminateHook(const TerminateHook&) = delete;
  TerminateHook& operator=(const TerminateHook&) = delete;

 private:
  std::terminate_handler previous_;
};

/// The handler itself: flush the calling thread's capture to standard
/// output, write the failure report, abort.
[[noreturn]] void flush_capture_and_abort() noexcept;

}  // namespace runner
