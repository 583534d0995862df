// orphan_guard.h - a small process that outlives this one to end what it
// leaves behind when it dies without ending it (SIGKILL, an out-of-memory
// kill, a crash that skips every handler).
//
// The guard is forked once, with the first child process or the first file
// to keep whole, into a session of its own, holding nothing of this process
// but one end of a socket pair. This process tells it through the socket
// which child process groups run and which report files take whole lines.
// When the socket reaches its end while the guard still runs, this process
// died without stopping it: the guard cuts each file back to its last whole
// line, then ends every process of the registered groups, every process that
// carries this process's descendants' environment mark, and every
// descendant of those (SIGTERM and SIGCONT, the grace period, SIGKILL until
// none is left, at most kGuardKillWait more), and exits. Every ending this
// process goes through itself stops the guard (stop_orphan_guard) once it
// has ended its children; an ending by a signal leaves a guard that keeps
// files whole to cut them back after the end (it then finds nothing else).
#pragma once

#include <sys/types.h>

#include <chrono>

namespace runner {

/// The environment variable that marks this process's descendants.
inline constexpr char kDescendantsMarkVar[] = "QEL_SUITE_RUN";

/// Sets kDescendantsMarkVar to a value of this process alone (its pid and
/// the boot clock), so that every child inherits it. Start-up calls it
/// while the process has one thread.
void mark_descendants_environment();

/// The "NAME=value" entry mark_descendants_environment set; empty before.
const char* descendants_mark_entry();

/// Starts the guard once per process; later calls, and calls after a start
/// that failed (the process then goes without), do nothing.
void start_orphan_guard();

/// Tells the guard that the group `pgid` runs, and the grace period its
/// processes get after SIGTERM. Async-signal-safe once the guard runs.
void guard_group_started(pid_t pgid, std::chrono::milliseconds grace) noexcept;

/// Tells the guard that the group `pgid`'s leader was reaped.
void guard_group_ended(pid_t pgid) noexcept;

/// Starts the guard and hands it the descriptor `fd` of a regular file and
/// one that reads and writes the same file: should this process die, the
/// guard cuts the file back to just after its last newline, so a line torn
/// by the death is gone. The guard holds `fd` (and a lock on it) until then.
void guard_keep_whole_lines(int fd);

/// Kills the guard and reaps it: this process ends its children itself.
void stop_orphan_guard() noexcept;

/// Whether the guard runs and keeps a file whole.
bool orphan_guard_keeps_files() noexcept;

/// The guard's pid; 0 when none runs.
pid_t orphan_guard_pid() noexcept;

/// How long the guard goes on killing after the grace period.
inline constexpr std::chrono::seconds kGuardKillWait{2};

}  // namespace runner
