// failure.cpp - failure stops: the report, its note or backtrace, and the throw.
#include "runner/runtime/failure.h"

#include <execinfo.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <optional>

#include "runner/runtime/byte_sink.h"
#include "runner/runtime/capture.h"
#include "runner/runtime/environment.h"
#include "runner/runtime/frame_names.h"
#include "runner/runtime/thread_slot.h"

namespace runner {

namespace {

// The full name of each thread that was given one.
ThreadSlot<std::string>& thread_name_slot() {
  static auto* slot = new ThreadSlot<std::string>();
  return *slot;
}
std::atomic<bool> g_failure_seen{false};

constexpr std::size_t kSingleWriteLimit = 512;

// A failing standard error leaves nowhere to report to.
void write_stderr(std::string_view bytes) { (void)FdSink(STDERR_FILENO).write(bytes); }

std::string stack_trace(BacktraceStyle style) {
  void* frames[128];
  const int count = ::backtrace(frames, 128);
  char** symbols = ::backtrace_symbols(frames, count);
  // Short traces leave out the frames of the failure machinery itself.
  const int first = style == BacktraceStyle::Full ? 0 : 3;
  const int last = style == BacktraceStyle::Full ? count : std::min(count, first + 24);
  std::string out = "stack backtrace:\n";
  FrameNamer names;
  for (int i = first; i < last; ++i) {
    out += "  " + std::to_string(i - first) + ": ";
    out += symbols ? names.describe(frames[i], symbols[i]) : "<unknown>";
    out += '\n';
  }
  if (style == BacktraceStyle::Short && last < count) {
    out += "note: some details are omitted, run with `QEL_BACKTRACE=full` for a verbose backtrace.\n";
  }
  std::free(symbols);
  return out;
}

}  // namespace

std::string format_failure_header(std::string_view thread_name, std::uint64_t thread_id,
                                  SourcePos pos, std::string_view text) {
  std::string out = "\nthread '";
  out += thread_name;
  out += "' (";
  out += std::to_string(thread_id);
  out += ") panicked at ";
  out += pos.file;
  out += ':';
  out += std::to_string(pos.line);
  out += ':';
  out += std::to_string(pos.column);
  out += ":\n";
  out += text;
  out += '\n';
  return out;
}

void write_failure_report(std::string_view text, SourcePos pos) {
  const std::string header =
      format_failure_header(current_thread_name(), current_thread_id(), pos, text);
  std::string tail;
  const BacktraceStyle style = backtrace_style();
  const bool first = !g_failure_seen.exchange(true);
  if (style != BacktraceStyle::Off) {
    tail = stack_trace(style);
  } else if (first) {
    tail = "note: run with `";
    tail += kBacktraceVar;
    tail += "=1` environment variable to display a backtrace\n";
  }

  if (const std::shared_ptr<CaptureBuffer> capture = current_capture()) {
    // One append, so that a thread sharing the capture cannot split the report.
    capture->append(header + tail);
    return;
  }
  if (header.size() <= kSingleWriteLimit) {
    write_stderr(header);
  } else {
    // Too long for one write: the same text, piece by piece.
    const std::size_t text_at = header.size() - text.size() - 1;
    write_stderr(std::string_view(header).substr(0, text_at));
    write_stderr(text);
    write_stderr("\n");
  }
  write_stderr(tail);
}

void fail_at(std::string text, SourcePos pos) {
  write_failure_report(text, pos);
  throw FailureStop(std::move(text));
}

std::string_view source_relative(std::string_view file) {
  // This file's own path, as the build recorded it, less its place in the
  // tree, is the tree's root.
  constexpr std::string_view kSelf = __FILE__;
  constexpr std::string_view kSelfInTree = "runner/runtime/failure.cpp";
  if (!kSelf.ends_with(kSelfInTree)) return file;
  const std::string_view root = kSelf.substr(0, kSelf.size() - kSelfInTree.size());
  if (!root.empty() && file.starts_with(root)) file.remove_prefix(root.size());
  return file;
}

void fail(std::string text, CallerLocation where) {
  fail_at(std::move(text), SourcePos{source_relative(where.file_name()),
                                     static_cast<std::uint32_t>(where.line()),
                                     static_cast<std::uint32_t>(where.column())});
}

BacktraceStyle backtrace_style_from(const Environment& env) {
  const std::optional<std::string> value = env.get(kBacktraceVar);
  if (!value || *value == "0") return BacktraceStyle::Off;
  if (*value == "full") return BacktraceStyle::Full;
  return BacktraceStyle::Short;
}

BacktraceStyle backtrace_style() {
  static const BacktraceStyle style = backtrace_style_from(process_environment());
  return style;
}

std::string current_thread_name() {
  const std::string* name = thread_name_slot().get();
  return name != nullptr ? *name : "<unnamed>";
}

void set_current_thread_name(std::string name) {
  // The kernel keeps at most 15 bytes; the runtime keeps the whole name.
  const std::string kernel_name = name.substr(0, 15);
  ::pthread_setname_np(::pthread_self(), kernel_name.c_str());
  thread_name_slot().set(std::move(name));
}

std::uint64_t current_thread_id() { return static_cast<std::uint64_t>(::syscall(SYS_gettid)); }

void reset_first_failure_for_testing() { g_failure_seen.store(false); }

}  // namespace runner
