#include "runner/runtime/terminate.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "runner/runtime/capture.h"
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

// What the report says about the exception that could not unwind. A failure
// stop has already written its own report (into the capture, now flushed).
std::optional<std::string> report_text() {
  std::exception_ptr current = std::current_exception();
  if (!current) return "terminate called without an active exception";
  try {
    std::rethrow_exception(current);
  } catch (const FailureStop&) {
    return std::nullopt;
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
  if (std::shared_ptr<CaptureBuffer> capture = current_capture()) {
    set_current_capture(nullptr);
    write_fd(STDOUT_FILENO, capture->take());
  }
  try {
    if (std::optional<std::string> text = report_text()) {
      write_failure_report(*text, SourcePos{"runner/runtime/terminate.cpp", __LINE__, 7});
    }
  } catch (...) {
  }
  std::abort();
}

TerminateHook::TerminateHook()
    : previous_(std::set_terminate([] { flush_capture_and_abort(); })) {}

TerminateHook::~TerminateHook() { std::set_terminate(previous_); }

}  // namespace runner
