// terminate.cpp - a stop that cannot unwind: the capture flushed, then the abort.
#include "runner/runtime/terminate.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "runner/runtime/capture.h"
#include "runner/runtime/child_groups.h"
#include "runner/runtime/failure.h"

namespace runner {

namespace {

void write_fd(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

bool failure_stop_is_current() {
  std::exception_ptr current = std::current_exception();
  if (!current) return false;
  try {
    std::rethrow_exception(current);
  } catch (const FailureStop&) {
    return true;
  } catch (...) {
    return false;
  }
}

// The report for an exception other than a failure stop (which wrote its own
// before it was thrown).
std::string report_text() {
  std::exception_ptr current = std::current_exception();
  if (!current) return "terminate called without an active exception";
  try {
    std::rethrow_exception(current);
  } catch (const std::exception& e) {
    return std::string("exception escaped where it cannot unwind: ") + e.what();
  } catch (...) {
    return "exception of a type without text escaped where it cannot unwind";
  }
}

}  // namespace

void flush_capture_and_abort() noexcept {
  // Held until the abort, so a second failing thread cannot interleave.
  static std::mutex lock;
  lock.lock();
  kill_child_groups_for_abort();  // the abort leaves no time for a grace period
  const bool stopped = failure_stop_is_current();
  try {
    std::string captured;
    if (std::shared_ptr<CaptureBuffer> capture = current_capture()) {
      set_current_capture(nullptr);
      captured = capture->take().str();
    }
    // A failure stop wrote its report into the capture just before it was
    // thrown: the output before it goes to standard output, the report to
    // standard error, as if the capture had been flushed first.
    std::string report;
    if (stopped) {
      const std::string header = "\nthread '" + current_thread_name() + "' (" +
                                 std::to_string(current_thread_id()) + ") panicked at ";
      if (const std::size_t at = captured.rfind(header); at != std::string::npos) {
        report = captured.substr(at);
        captured.resize(at);
      }
    }
    write_fd(STDOUT_FILENO, captured);
    write_fd(STDERR_FILENO, report);
    if (!stopped) write_failure_report(report_text(), SourcePos{"runner/runtime/terminate.cpp", __LINE__, 7});
  } catch (...) {
  }
  std::abort();
}

TerminateHook::TerminateHook()
    : previous_(std::set_terminate([] { flush_capture_and_abort(); })) {}

TerminateHook::~TerminateHook() { std::set_terminate(previous_); }

}  // namespace runner
