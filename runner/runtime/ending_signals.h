// ending_signals.h - a signal that ends the process (SIGINT, SIGTERM, SIGHUP,
// SIGQUIT, SIGXCPU, SIGUSR1 and every other one it may catch but SIGPIPE,
// SIGSEGV and SIGBUS) ends the child process groups first.
//
// The handlers only write the signal's number to a pipe; a thread reads it,
// runs the hook set with set_ending_signal_hook (the driver's: complete the
// report files), ends the registered child groups (child_groups.h) with the
// published grace period, and then lets the signal end the process with its
// default action (a core dump where that makes one), so that a shell sees
// 130, 143 or 129 as before. The thread starts with the first child launch or
// hook: until then there is nothing to do first, and a handler ends the
// process at once, as without one. SIGABRT, SIGILL, SIGFPE, SIGTRAP and
// SIGSYS that this process raises itself (a fault, abort()) cannot wait for
// the thread: their handler kills the groups at once and ends the process.
#pragma once

#include <functional>

namespace runner {

/// Makes `hook` what the serving thread runs first when an ending signal
/// stops the process, with the signal's number; an empty one takes
/// the hook away, after waiting for a call that is under way. Starts the
/// serving thread (when the handlers are installed).
void set_ending_signal_hook(std::function<void(int signal)> hook);

/// Whether a hook is set.
bool ending_signal_hook_set();

/// Installs the handlers of the ending signals, each only when it is
/// at its default disposition (a signal the process was started with ignored
/// stays ignored). Once per process, before other threads start (start-up).
void install_ending_signal_handlers();

/// Starts the thread that serves the handlers, once, when they are
/// installed; does nothing otherwise.
void start_ending_signal_watcher();

/// Ends the process by `signal` with its default action, from any thread.
[[noreturn]] void end_by_signal(int signal);

}  // namespace runner
