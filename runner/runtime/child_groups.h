// child_groups.h - the process groups of the child processes that tests
// started and that still run, so that none outlives the process.
//
// Whatever starts a child in a process group of its own registers the group
// for as long as the child is not reaped. With the first child the process
// becomes a child subreaper: a descendant whose parent ends (one that
// double-forked, or that a runner left behind) becomes its child, so that
// every descendant stays below it; and it starts the orphan guard
// (orphan_guard.h), which ends them all should the process be killed.
// Every way the process ends calls into this file: a normal end or a signal
// ends the groups and every other descendant (SIGTERM, a grace period,
// SIGKILL, then waiting for them to be reaped); an abort kills the groups
// (SIGKILL) and does not wait, and leaves the rest to the guard. The registry
// is lock-free to read, so the abort paths may walk it from a signal handler.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>

namespace runner {

/// One child's place in the registry, taken before the child is started
/// (so that an ending process waits for a child being started) and given
/// back when the object goes, after the child was reaped. Not copyable.
class ChildGroup {
 public:
  /// Takes the place. Starts the thread that ends the groups on SIGINT,
  /// SIGTERM and SIGHUP when the process installed its handlers (see
  /// ending_signals.h). Check child_groups_ending() afterwards: start no
  /// child once it is true.
  ChildGroup();
  ~ChildGroup();
  ChildGroup(const ChildGroup&) = delete;
  ChildGroup& operator=(const ChildGroup&) = delete;

  /// Registers the started child's group `pgid` (its pid, as the leader of
  /// a new group). Check child_groups_ending() afterwards: once it is true,
  /// end the child yourself, since the ending process may not have seen it.
  void set(pid_t pgid);

 private:
  std::atomic<pid_t>* slot_ = nullptr;
};

/// True once the process has begun to end its children. A child that ends
/// from then on has its whole group killed before it is reaped.
bool child_groups_ending() noexcept;

/// Sends `signal` to every registered group. Async-signal-safe.
void signal_child_groups(int signal) noexcept;

/// For the abort paths: marks the process as ending and kills every
/// registered group (SIGKILL) without waiting for them, after giving a launch
/// that has started its child but not yet registered the group up to
/// kAbortRegisterWaitMs to do so. Async-signal-safe.
void kill_child_groups_for_abort() noexcept;

/// How long an abort waits for a child being started to be registered.
inline constexpr int kAbortRegisterWaitMs = 500;

/// Ends every registered group and every other descendant of the process
/// (but the guard), and marks the process as ending: SIGTERM (and SIGCONT, so
/// a stopped child sees it), up to `grace` for every place to be given back
/// (the children reaped by whoever waits for them) and every descendant to
/// end, then SIGKILL to the groups still registered and the descendants still
/// running, for up to kReapWait more. Reaps the orphans that ended and
/// settles the guard as `guard` says. Returns at once when no child was ever
/// started; one caller at a time.
enum class GuardAtEnd {
  /// Stop it: the process ends with its output whole.
  Stop,
  /// Stop it unless it keeps files whole: then it stays, to cut back a line
  /// that another thread may tear as the process ends (a signal's ending).
  KeepForFiles,
};
void end_child_groups(std::chrono::milliseconds grace, GuardAtEnd guard = GuardAtEnd::Stop);

/// Reaps the descendants that became this process's children and ended
/// (the registered children are left to whoever waits for them). Called
/// after a child is reaped, so that orphans do not pile up in a long run.
void reap_orphans();

/// How long end_child_groups waits after SIGKILL (a child stuck in the kernel
/// may never end).
inline constexpr std::chrono::seconds kReapWait{2};

/// Blocks the calling thread until the process ends: where a thread that
/// waited for a child goes once the process is ending, so that nothing it
/// would report reaches the output after the run's end.
[[noreturn]] void wait_for_process_end();

}  // namespace runner
