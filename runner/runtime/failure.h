// failure.h - failure stops and the failure report.
//
// A test fails by stopping with a failure text. `fail_at` writes the failure
// report to the calling thread's capture (or standard error when it has none),
// then throws FailureStop, which the run driver catches per test.
//
// The report is:
//   "\nthread '{name}' ({tid}) panicked at {file}:{line}:{col}:\n{text}\n"
// followed by a stack trace when QEL_BACKTRACE asks for one, or else, after the
// first failure stop of the process only, the note
//   "note: run with `QEL_BACKTRACE=1` environment variable to display a backtrace\n"
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <utility>
#include <version>
#if defined(__cpp_lib_source_location)
#include <source_location>
#endif

namespace runner {

class Environment;

/// Where a failure stop happened (1-based line and column).
struct SourcePos {
  std::string_view file;
  std::uint32_t line = 0;
  std::uint32_t column = 0;
};

/// The caller's position, as a default argument captures it.
#if defined(__cpp_lib_source_location)
using CallerLocation = std::source_location;
#else
struct CallerLocation {  // compilers whose library lacks <source_location>
  static constexpr CallerLocation current(const char* file = __builtin_FILE(),
                                          unsigned line = __builtin_LINE(),
                                          unsigned column = __builtin_COLUMN()) {
    return CallerLocation{file, line, column};
  }
  constexpr const char* file_name() const { return file_; }
  constexpr unsigned line() const { return line_; }
  constexpr unsigned column() const { return column_; }
  const char* file_;
  unsigned line_;
  unsigned column_;
};
#endif

/// Thrown by a failure stop after its report has been written.
class FailureStop : public std::exception {
 public:
  explicit FailureStop(std::string text) : text_(std::move(text)) {}
  const char* what() const noexcept override { return text_.c_str(); }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

/// Writes the failure report for `text` at `pos`, then throws FailureStop.
[[noreturn]] void fail_at(std::string text, SourcePos pos);

/// As fail_at, at the caller's position; a file of this source tree is shown
/// relative to the tree's root ("runner/driver.cpp"), as the build may have
/// recorded it with an absolute path.
[[noreturn]] void fail(std::string text,
                       CallerLocation where = CallerLocation::current());

/// Writes the failure report without stopping (used where the stop cannot
/// unwind, e.g. by the terminate handler).
void write_failure_report(std::string_view text, SourcePos pos);

/// The report's first item, exactly as written (for tests and the driver).
std::string format_failure_header(std::string_view thread_name, std::uint64_t thread_id,
                                  SourcePos pos, std::string_view text);

/// The backtrace setting, read once per process from QEL_BACKTRACE.
enum class BacktraceStyle { Off, Short, Full };
BacktraceStyle backtrace_style();
/// The style the environment's QEL_BACKTRACE asks for: unset or "0" is off,
/// "full" is full traces, anything else short traces.
BacktraceStyle backtrace_style_from(const Environment& env);
/// `file` relative to the root of this source tree when it lies below it,
/// otherwise unchanged.
std::string_view source_relative(std::string_view file);
/// The name of the backtrace setting: "QEL_BACKTRACE".
inline constexpr std::string_view kBacktraceVar = "QEL_BACKTRACE";

/// Name of the calling thread as reports show it: the name given through
/// set_current_thread_name, or "<unnamed>".
std::string current_thread_name();
/// Names the calling thread. The full name is kept by the runtime; the kernel
/// gets a copy truncated to 15 bytes, for debuggers.
void set_current_thread_name(std::string name);
/// The kernel's id of the calling thread (gettid).
std::uint64_t current_thread_id();

/// For tests: forget that a failure stop has happened, so the note is written
/// again after the next one.
void reset_first_failure_for_testing();

}  // namespace runner
