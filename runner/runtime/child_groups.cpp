// child_groups.cpp - the registry of child process groups and ending them all.
#include "runner/runtime/child_groups.h"
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <mutex>

#include "runner/runtime/ending_signals.h"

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
  start_ending_signal_watcher();
}

void ChildGroup::set(pid_t pgid) {
  slot_ = take_slot(pgid);
  g_unset.fetch_sub(1);
}

ChildGroup::~ChildGroup() {
  if (slot_ != nullptr) {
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

void end_child_groups(std::chrono::milliseconds grace) {
  std::lock_guard<std::mutex> lock(g_end_mutex);
  // Set before the groups are read: a launch that registers its group after
  // this sees the flag and ends its child itself.
  g_ending.store(true);
  if (g_registered.load() == 0) return;
  signal_child_groups(SIGTERM);
  signal_child_groups(SIGCONT);
  const auto now = std::chrono::steady_clock::now();
  const auto longest = std::chrono::steady_clock::time_point::max() - now;
  if (wait_until_none(now + std::min<std::chrono::steady_clock::duration>(grace, longest))) return;
  signal_child_groups(SIGKILL);
  (void)wait_until_none(std::chrono::steady_clock::now() + kReapWait);
}

void wait_for_process_end() {
  for (;;) ::pause();
}

}  // namespace runner
