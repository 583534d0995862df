// child_process.h - child processes that lead process groups of their own:
// starting one, waiting for it with or without a deadline, ending its group
// at a time limit, reaping it.
//
// `run_child` is the whole life of one child as a test starts it: it takes
// the child's place in the registry of live groups (child_groups.h), starts
// it, waits for it (at the time limit SIGTERM and SIGCONT to its group, after
// a grace period SIGKILL), reaps it and reports how it ended. A process that
// has begun to end its children starts no new one, and a thread that waited
// for a child then waits for the process's end (wait_for_process_end).
// `ChildProcess` is the one child underneath, for callers that need its steps.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "runner/runtime/child_groups.h"
#include "runner/runtime/child_settings.h"
#include "runner/runtime/io_error.h"

namespace runner {

using ChildClock = std::chrono::steady_clock;

/// Where a child's standard output and standard error go.
struct ChildStreams {
  ChildOutput routing = ChildOutput::Inherit;
  /// With ChildOutput::Capture: receives what the child writes to either
  /// stream, in arrival order, on the thread that waits for it.
  std::function<void(std::string_view)> capture;
};

/// A started child. Its group is registered as a live child group
/// (child_groups.h) until the child is reaped; an object that goes before
/// that kills the group and reaps the child.
class ChildProcess {
 public:
  /// Starts `path` with `argv` and `envp` as the leader of a new process
  /// group; the working directory is inherited, the standard streams as
  /// `streams` says (Stderr: standard output is this process's standard
  /// error, closed when that is; Capture: both go into one pipe that the
  /// waits read), `shared_fd` (when not -1) as descriptor 3, no other
  /// descriptor is. The child's signal dispositions
  /// are the calling process's, except that SIGPIPE and the C library's
  /// internal real-time signals are at their default; its signal mask is the
  /// calling thread's. `group` is the place taken for it in the registry of
  /// live groups.
  static IoResult<std::unique_ptr<ChildProcess>> start(const char* path, char* const argv[], char* const envp[],
                                                       std::unique_ptr<ChildGroup> group, ChildStreams streams = {},
                                                       int shared_fd = -1);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  enum class Wait { Ended, TimedOut };

  /// Waits until the child has ended, without reaping it, or until
  /// `deadline` (none: no limit), retried after signals. Without a deadline
  /// and without output to serve it blocks in waitid; otherwise it is one
  /// poll over the child's pidfd (opened at the first such wait) and its
  /// output pipe: captured output is handed on as it arrives, so the child
  /// never waits for room in the pipe, and what the pipe holds when the
  /// child has ended is handed on before this returns (not what a process
  /// it left behind writes later).
  IoResult<Wait> wait_until(std::optional<ChildClock::time_point> deadline);

  /// Sends `signal` to the child's whole group.
  void signal_group(int signal);

  /// Reaps the child (which must have ended, or end now) and forgets its
  /// group: the raw wait status.
  IoResult<int> reap();

  pid_t pid() const { return pid_; }

 private:
  ChildProcess(pid_t pid, std::unique_ptr<ChildGroup> group);
  IoResult<Wait> wait_without_pidfd(std::optional<ChildClock::time_point> deadline);
  bool ended_without_reaping();
  /// Reads the output pipe, at most `limit` bytes: false once it is at its end.
  bool read_output(std::size_t limit);
  void drain_output();

  pid_t pid_;
  int pidfd_ = -1;                     // opened by the first wait that polls
  int pidfd_error_ = 0;                // why the kernel gave none, then
  std::unique_ptr<ChildGroup> group_;  // null once reaped
  int output_fd_ = -1;                 // the output pipe's reading end, when captured
  std::function<void(std::string_view)> capture_;
  std::vector<char> buffer_;
};

/// The program a child runs: its path, and its argument vector and
/// environment block, each ending with a null pointer.
struct ChildProgram {
  const char* path = nullptr;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  /// A descriptor the child gets as descriptor 3 (the card lock, which the
  /// child then holds too); -1: none.
  int shared_fd = -1;
};

/// How long `run_child` lets a child run.
struct ChildLimits {
  /// From the start; none: no limit.
  std::optional<std::chrono::nanoseconds> time_limit;
  /// How long the group has to end after SIGTERM before SIGKILL.
  std::chrono::milliseconds grace{5000};
};

/// How a child ended.
struct ChildEnd {
  int wait_status = 0;            // raw, as waitpid gives it
  bool stopped_at_limit = false;  // still running at the time limit, and stopped
};

/// Starts `program` (ChildProcess::start, with a place of its own in the
/// registry of live groups) and waits for it within `limits`: at the time
/// limit its group gets SIGTERM and SIGCONT, after the grace period SIGKILL.
/// A child stopped at its limit has its whole group killed before it is
/// reaped. Returns how it ended, or the error that starting or waiting
/// produced (the group then killed and the child reaped). Once the process
/// has begun to end its children (child_groups.h), it starts no child, ends
/// the group of one it started, and never returns. While a trace is
/// recorded, the started child's process id goes to the calling thread's
/// open runner span (trace_recorder.h).
IoResult<ChildEnd> run_child(const ChildProgram& program, ChildStreams streams, const ChildLimits& limits);

/// How many children run_child runs at this moment whose output goes to this
/// process's own standard output or error (every routing but Capture), from
/// before each starts until it is reaped: while one does, this process's
/// terminal is not its own alone.
std::size_t children_sharing_streams();

}  // namespace runner
