// child_groups.cpp - the registry of child process groups and ending them all.
#include "runner/runtime/child_groups.h"
#include <dirent.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <fstream>
#include <mutex>
#include <string>

#include "runner/runtime/child_settings.h"
#include "runner/runtime/ending_signals.h"
#include "runner/runtime/orphan_guard.h"
#include "runner/runtime/process_table.h"

namespace runner {

namespace {

// Slots hold a group id or 0. Chunks are linked and never freed, so a reader
// in a signal handler walks them without a lock.
struct Chunk {
  std::atomic<pid_t> slots[64] = {};
  std::atomic<Chunk*> next{nullptr};
};

Chunk g_first;
std::mutex g_grow_mutex;
std::atomic<bool> g_ending{false};
std::atomic<std::size_t> g_registered{0};
// Places taken whose group is not yet known: a child may be starting.
std::atomic<std::size_t> g_unset{0};

// Signalled when a group is forgotten while the process ends.
std::mutex g_wait_mutex;
std::condition_variable g_forgotten;

std::mutex g_end_mutex;  // one end_child_groups at a time

// Whether a child was ever started: only then may descendants be left.
std::atomic<bool> g_started_any{false};

// The snapshot of the machine's processes the ending reads (under
// g_end_mutex).
ProcessTable g_table;

static_assert(std::atomic<pid_t>::is_always_lock_free);
static_assert(std::atomic<Chunk*>::is_always_lock_free);

std::atomic<pid_t>* take_slot(pid_t pgid) {
  for (Chunk* chunk = &g_first;;) {
    for (std::atomic<pid_t>& slot : chunk->slots) {
      pid_t empty = 0;
      if (slot.compare_exchange_strong(empty, pgid)) return &slot;
    }
    Chunk* next = chunk->next.load();
    if (next == nullptr) {
      std::lock_guard<std::mutex> lock(g_grow_mutex);
      next = chunk->next.load();
      if (next == nullptr) {
        next = new Chunk;
        chunk->next.store(next);
      }
    }
    chunk = next;
  }
}

bool registered(pid_t pgid) {
  for (Chunk* chunk = &g_first; chunk != nullptr; chunk = chunk->next.load()) {
    for (std::atomic<pid_t>& slot : chunk->slots) {
      if (slot.load() == pgid) return true;
    }
  }
  return false;
}

// Becomes the reaper of every descendant orphaned below it, so that one that
// leaves its runner's group or outlives its parent is still found and ended
// here; and starts the guard that ends them should this process be killed.
void adopt_orphans() {
  static std::once_flag once;
  std::call_once(once, [] {
    (void)::prctl(PR_SET_CHILD_SUBREAPER, 1);
    start_orphan_guard();
  });
}

// Reads the table and marks every descendant of this process but the guard.
void mark_own_descendants() {
  g_table.read();
  const pid_t self = ::getpid();
  const pid_t guard = orphan_guard_pid();
  for (std::size_t i = 0; i < g_table.size(); ++i) g_table[i].marked = g_table[i].ppid == self;
  g_table.mark_descendants();
  for (std::size_t i = 0; i < g_table.size(); ++i) {
    if (g_table[i].pid == guard) g_table[i].marked = false;
  }
}

// Reaps the orphans in the table that ended: children of this process that
// no ChildProcess waits for. Skipped while a child is being started, since
// its pid is not registered yet.
void reap_ended_orphans() {
  const pid_t self = ::getpid();
  const pid_t guard = orphan_guard_pid();
  for (std::size_t i = 0; i < g_table.size(); ++i) {
    const ProcessRow& row = g_table[i];
    if (row.ppid != self || !row.ended || row.pid == guard) continue;
    if (g_unset.load() > 0 || registered(row.pid)) continue;
    (void)::waitpid(row.pid, nullptr, WNOHANG);
  }
}

// True when no descendant runs by `deadline`, looking every 10 ms.
bool descendants_ended_by(std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    mark_own_descendants();
    if (g_table.live_marked() == 0) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    const timespec ten_ms{0, 10 * 1000 * 1000};
    ::nanosleep(&ten_ms, nullptr);
  }
}

// SIGKILL to every descendant still running, again for those started
// meanwhile, until none runs or `deadline`.
void kill_descendants_until(std::chrono::steady_clock::time_point deadline) {
  for (mark_own_descendants(); g_table.live_marked() > 0 && std::chrono::steady_clock::now() < deadline;) {
    g_table.signal_marked(SIGKILL);
    (void)descendants_ended_by(std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(10)));
  }
}

// True when every place was given back by `deadline`.
bool wait_until_none(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock<std::mutex> lock(g_wait_mutex);
  return g_forgotten.wait_until(lock, deadline, [] { return g_registered.load() == 0; });
}

}  // namespace

ChildGroup::ChildGroup() {
  // Counted before the ending flag is read, and the flag is set before the
  // count is read: a child is either never started or waited for.
  g_registered.fetch_add(1);
  g_unset.fetch_add(1);
  g_started_any.store(true);
  adopt_orphans();
  start_ending_signal_watcher();
}

void ChildGroup::set(pid_t pgid) {
  slot_ = take_slot(pgid);
  g_unset.fetch_sub(1);
  guard_group_started(pgid, child_settings().grace);
}

ChildGroup::~ChildGroup() {
  if (slot_ != nullptr) {
    guard_group_ended(slot_->load());
    slot_->store(0);
  } else {
    g_unset.fetch_sub(1);
  }
  g_registered.fetch_sub(1);
  // An ending process waits for the count; it checks it under the lock, so
  // taking the lock here before the notification cannot lose it.
  if (g_ending.load()) {
    { std::lock_guard<std::mutex> lock(g_wait_mutex); }
    g_forgotten.notify_all();
  }
}

bool child_groups_ending() noexcept { return g_ending.load(); }

void signal_child_groups(int signal) noexcept {
  for (Chunk* chunk = &g_first; chunk != nullptr; chunk = chunk->next.load()) {
    for (std::atomic<pid_t>& slot : chunk->slots) {
      if (const pid_t pgid = slot.load(); pgid > 0) ::kill(-pgid, signal);
    }
  }
}

void kill_child_groups_for_abort() noexcept {
  g_ending.store(true);
  signal_child_groups(SIGKILL);
  // A launch on another thread may have started its child and not yet
  // registered the group: give it a moment to, then kill again. Bounded, so
  // an abort on the launching thread itself still ends.
  for (int waited_ms = 0; g_unset.load() > 0 && waited_ms < kAbortRegisterWaitMs; ++waited_ms) {
    const timespec one_ms{0, 1000 * 1000};
    ::nanosleep(&one_ms, nullptr);
    signal_child_groups(SIGKILL);
  }
}

void reap_orphans() {
  if (!g_started_any.load()) return;
  // Only this process's children, as each of its threads' children list
  // names them: far cheaper than reading the whole table.
  const pid_t guard = orphan_guard_pid();
  DIR* tasks = ::opendir("/proc/self/task");
  if (tasks == nullptr) return;
  while (const dirent* task = ::readdir(tasks)) {
    if (task->d_name[0] == '.') continue;
    std::ifstream children(std::string("/proc/self/task/") + task->d_name + "/children");
    for (pid_t pid = 0; children >> pid;) {
      if (pid == guard || g_unset.load() > 0 || registered(pid)) continue;
      (void)::waitpid(pid, nullptr, WNOHANG);  // 0 for one that still runs
    }
  }
  ::closedir(tasks);
}

void end_child_groups(std::chrono::milliseconds grace, GuardAtEnd guard) {
  std::lock_guard<std::mutex> lock(g_end_mutex);
  // Set before the groups are read: a launch that registers its group after
  // this sees the flag and ends its child itself.
  g_ending.store(true);
  const auto settle_guard = [guard] {
    if (guard == GuardAtEnd::Stop || !orphan_guard_keeps_files()) stop_orphan_guard();
  };
  if (!g_started_any.load()) {
    settle_guard();
    return;
  }
  mark_own_descendants();
  if (g_registered.load() > 0 || g_table.live_marked() > 0) {
    signal_child_groups(SIGTERM);
    g_table.signal_marked(SIGTERM);
    signal_child_groups(SIGCONT);
    g_table.signal_marked(SIGCONT);
    const auto now = std::chrono::steady_clock::now();
    const auto longest = std::chrono::steady_clock::time_point::max() - now;
    const auto grace_end = now + std::min<std::chrono::steady_clock::duration>(grace, longest);
    if (!wait_until_none(grace_end) || !descendants_ended_by(grace_end)) {
      signal_child_groups(SIGKILL);
      const auto kill_end = std::chrono::steady_clock::now() + kReapWait;
      kill_descendants_until(kill_end);
      (void)wait_until_none(kill_end);
    }
    mark_own_descendants();
  }
  reap_ended_orphans();
  settle_guard();
}

void wait_for_process_end() {
  for (;;) ::pause();
}

}  // namespace runner
