// trace_recorder.cpp - the record of tests' tries, runners and waits for the run's timeline.
#include "runner/runtime/trace_recorder.h"

#include <atomic>
#include <list>
#include <mutex>
#include <utility>

namespace runner {

struct TraceEntry {
  TraceTry record;
  std::uint64_t generation = 0;  // of the recording it belongs to
  std::list<TraceEntry>::iterator self;
};

namespace {

// The process's one record. Never destroyed: a thread a run abandoned may
// still end its try while the process exits.
struct Recorder {
  std::mutex mutex;
  std::uint64_t generation = 0;  // of the living recording; 0: none
  std::uint64_t last_generation = 0;
  std::list<TraceEntry> entries;  // tries, in the order they began
};

Recorder& recorder() {
  static Recorder* const the_recorder = new Recorder;
  return *the_recorder;
}

std::atomic<bool> recording{false};
thread_local TraceEntry* current_try = nullptr;

// Drops the ended tries of recordings other than the living one; open ones
// go when their try ends.
void drop_stale_locked(Recorder& r) {
  for (auto it = r.entries.begin(); it != r.entries.end();) {
    it = !it->record.open && it->generation != r.generation ? r.entries.erase(it) : std::next(it);
  }
}

// Whether `entry` belongs to the living recording.
bool live_locked(const Recorder& r, const TraceEntry* entry) {
  return entry != nullptr && r.generation != 0 && entry->generation == r.generation;
}

}  // namespace

bool trace_recording() { return recording.load(std::memory_order_acquire); }

TraceRecording::TraceRecording() {
  Recorder& r = recorder();
  std::lock_guard lock(r.mutex);
  generation_ = r.generation = ++r.last_generation;
  drop_stale_locked(r);
  recording.store(true, std::memory_order_release);
}

TraceRecording::~TraceRecording() {
  Recorder& r = recorder();
  std::lock_guard lock(r.mutex);
  if (r.generation != generation_) return;
  recording.store(false, std::memory_order_release);
  r.generation = 0;
  drop_stale_locked(r);
}

std::optional<TraceTry> TraceRecording::take(std::string_view test, std::size_t number) {
  Recorder& r = recorder();
  std::lock_guard lock(r.mutex);
  for (auto it = r.entries.begin(); it != r.entries.end(); ++it) {
    if (it->generation != generation_ || it->record.open || it->record.number != number || it->record.test != test) {
      continue;
    }
    std::optional<TraceTry> taken(std::move(it->record));
    r.entries.erase(it);
    return taken;
  }
  return std::nullopt;
}

std::optional<TraceTry> TraceRecording::latest(std::string_view test, TraceClock::time_point now) const {
  Recorder& r = recorder();
  std::lock_guard lock(r.mutex);
  for (auto it = r.entries.rbegin(); it != r.entries.rend(); ++it) {
    if (it->generation != generation_ || it->record.test != test) continue;
    TraceTry copy = it->record;
    for (TraceSpan& span : copy.spans) {
      if (span.open) span.end = now;
    }
    if (copy.open) copy.end = now;
    return copy;
  }
  return std::nullopt;
}

TracedTry::TracedTry(std::string_view test, std::size_t number) {
  if (!trace_recording()) return;
  Recorder& r = recorder();
  TraceTry record{std::string(test), number, TraceClock::now(), {}, true, {}, {}};
  std::lock_guard lock(r.mutex);
  if (r.generation == 0) return;
  TraceEntry& entry = r.entries.emplace_back(TraceEntry{std::move(record), r.generation, {}});
  entry.self = std::prev(r.entries.end());
  entry_ = &entry;
  outer_ = std::exchange(current_try, &entry);
}

TracedTry::~TracedTry() {
  if (entry_ == nullptr) return;
  current_try = outer_;
  const TraceClock::time_point now = TraceClock::now();
  Recorder& r = recorder();
  std::lock_guard lock(r.mutex);
  if (!live_locked(r, entry_)) {
    r.entries.erase(entry_->self);
    return;
  }
  TraceTry& record = entry_->record;
  for (TraceSpan& span : record.spans) {
    if (span.open) {
      span.end = now;
      span.open = false;
    }
  }
  record.end = now;
  record.open = false;
}

TracedSpan::TracedSpan(TraceSpan::Kind kind, std::string_view name, std::optional<std::string_view> seed) {
  if (!trace_recording() || current_try == nullptr) return;
  TraceSpan span{kind, std::string(name), TraceClock::now(), {}, true, 0, {}, {}};
  if (seed) span.seed.emplace(*seed);
  Recorder& r = recorder();
  std::lock_guard lock(r.mutex);
  if (!live_locked(r, current_try)) return;
  entry_ = current_try;
  index_ = entry_->record.spans.size();
  entry_->record.spans.push_back(std::move(span));
}

TracedSpan::~TracedSpan() {
  if (entry_ == nullptr) return;
  const TraceClock::time_point now = TraceClock::now();
  Recorder& r = recorder();
  std::lock_guard lock(r.mutex);
  if (!live_locked(r, entry_)) return;
  TraceSpan& span = entry_->record.spans[index_];
  span.end = now;
  span.open = false;
}

void TracedSpan::ended(std::string how) {
  if (entry_ == nullptr) return;
  Recorder& r = recorder();
  std::lock_guard lock(r.mutex);
  if (live_locked(r, entry_)) entry_->record.spans[index_].ended = std::move(how);
}

void trace_test_card(std::string_view card) {
  if (!trace_recording() || current_try == nullptr) return;
  Recorder& r = recorder();
  std::lock_guard lock(r.mutex);
  if (live_locked(r, current_try)) current_try->record.card.emplace(card);
}

void trace_runner_started(long long pid) {
  if (!trace_recording() || current_try == nullptr) return;
  Recorder& r = recorder();
  std::lock_guard lock(r.mutex);
  if (!live_locked(r, current_try)) return;
  std::vector<TraceSpan>& spans = current_try->record.spans;
  for (auto it = spans.rbegin(); it != spans.rend(); ++it) {
    if (it->kind == TraceSpan::Kind::Runner && it->open) {
      it->pid = pid;
      return;
    }
  }
}

}  // namespace runner
