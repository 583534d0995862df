// trace_recorder.cpp - the record of tests' tries, runners and waits for the run's timeline.
#include "runner/runtime/trace_recorder.h"

#include <atomic>
#include <list>
#include <mutex>
#include <utility>

namespace runner {

// A try's record. Its test, number and generation are set before it joins
// its shard's list and never change while it is there; the rest is guarded
// by its own mutex, which its thread takes for each mark. Tests' threads
// meet the run driver's at a shard's mutex only when a try begins and when
// it is taken, and the tries of different tests mostly go to different
// shards. A taken entry is kept for a later try, so that a test's thread
// allocates nothing the driver's thread frees (a free into another thread's
// arena waits for that arena's lock).
struct TraceEntry {
  std::mutex mutex;
  TraceTry record;
  std::uint64_t generation = 0;  // of the recording it belongs to
  std::list<TraceEntry>::iterator self;
};

namespace {

// The tries of the tests whose names hash to one shard.
struct Shard {
  std::mutex mutex;               // guards the lists; taken before an entry's
  std::list<TraceEntry> entries;  // tries, in the order they began
  std::list<TraceEntry> spare;    // taken ones, for later tries
};

// The process's one record. Never destroyed: a thread a run abandoned may
// still end its try while the process exits.
struct Recorder {
  std::mutex mutex;  // guards last_generation, and the start and end of recordings
  std::uint64_t last_generation = 0;
  static constexpr std::size_t kShards = 16;
  Shard shards[kShards];
  Shard& of(std::string_view test) { return shards[std::hash<std::string_view>{}(test) % kShards]; }
};

Recorder& recorder() {
  static Recorder* const the_recorder = new Recorder;
  return *the_recorder;
}

// The living recording's generation; 0: none.
std::atomic<std::uint64_t> live_generation{0};
thread_local TraceEntry* current_try = nullptr;

bool live(const TraceEntry& entry) { return entry.generation == live_generation.load(std::memory_order_acquire); }

// Drops the ended tries of recordings other than the living one; open ones
// go when their try ends.
void drop_stale(Recorder& r) {
  for (Shard& shard : r.shards) {
    std::lock_guard lock(shard.mutex);
    for (auto it = shard.entries.begin(); it != shard.entries.end();) {
      bool ended;
      {
        std::lock_guard entry(it->mutex);
        ended = !it->record.open;
      }
      it = ended && !live(*it) ? shard.entries.erase(it) : std::next(it);
    }
  }
}

// The calling thread's try of the living recording, if any.
TraceEntry* live_try() {
  if (live_generation.load(std::memory_order_acquire) == 0 || current_try == nullptr) return nullptr;
  return live(*current_try) ? current_try : nullptr;
}

}  // namespace

bool trace_recording() { return live_generation.load(std::memory_order_acquire) != 0; }

TraceRecording::TraceRecording() {
  Recorder& r = recorder();
  std::lock_guard lock(r.mutex);
  generation_ = ++r.last_generation;
  live_generation.store(generation_, std::memory_order_release);
  drop_stale(r);
}

TraceRecording::~TraceRecording() {
  Recorder& r = recorder();
  std::lock_guard lock(r.mutex);
  if (live_generation.load(std::memory_order_acquire) != generation_) return;
  live_generation.store(0, std::memory_order_release);
  drop_stale(r);
}

std::optional<TraceTry> TraceRecording::take(std::string_view test, std::size_t number) {
  Shard& shard = recorder().of(test);
  std::lock_guard lock(shard.mutex);
  for (auto it = shard.entries.begin(); it != shard.entries.end(); ++it) {
    if (it->generation != generation_ || it->record.number != number || it->record.test != test) continue;
    std::unique_lock entry(it->mutex);
    if (it->record.open) continue;
    // Copied here, its room kept in the entry.
    std::optional<TraceTry> taken(it->record);
    entry.unlock();
    shard.spare.splice(shard.spare.end(), shard.entries, it);
    return taken;
  }
  return std::nullopt;
}

std::optional<TraceTry> TraceRecording::latest(std::string_view test, TraceClock::time_point now) const {
  Shard& shard = recorder().of(test);
  std::lock_guard lock(shard.mutex);
  for (auto it = shard.entries.rbegin(); it != shard.entries.rend(); ++it) {
    if (it->generation != generation_ || it->record.test != test) continue;
    std::unique_lock entry(it->mutex);
    TraceTry copy = it->record;
    entry.unlock();
    for (TraceSpan& span : copy.spans) {
      if (span.open) span.end = now;
    }
    if (copy.open) copy.end = now;
    return copy;
  }
  return std::nullopt;
}

TracedTry::TracedTry(std::string_view test, std::size_t number) {
  const std::uint64_t generation = live_generation.load(std::memory_order_acquire);
  if (generation == 0) return;
  const TraceClock::time_point now = TraceClock::now();
  Shard& shard = recorder().of(test);
  std::lock_guard lock(shard.mutex);
  if (shard.spare.empty()) shard.spare.emplace_back();
  TraceEntry& entry = shard.spare.front();
  // Alone with it: no other thread reaches a spare entry.
  TraceTry& record = entry.record;
  record.test.assign(test);
  record.number = number;
  record.begin = now;
  record.end = {};
  record.open = true;
  record.card.reset();
  record.spans.clear();
  entry.generation = generation;
  entry.self = shard.spare.begin();
  shard.entries.splice(shard.entries.end(), shard.spare, shard.spare.begin());
  entry_ = &entry;
  outer_ = std::exchange(current_try, &entry);
}

TracedTry::~TracedTry() {
  if (entry_ == nullptr) return;
  current_try = outer_;
  const TraceClock::time_point now = TraceClock::now();
  if (live(*entry_)) {
    std::lock_guard entry(entry_->mutex);
    TraceTry& record = entry_->record;
    for (TraceSpan& span : record.spans) {
      if (span.open) {
        span.end = now;
        span.open = false;
      }
    }
    record.end = now;
    record.open = false;
    return;
  }
  // An earlier recording's: nobody takes it.
  Shard& shard = recorder().of(entry_->record.test);
  std::lock_guard lock(shard.mutex);
  shard.entries.erase(entry_->self);
}

TracedSpan::TracedSpan(TraceSpan::Kind kind, std::string_view name, std::optional<std::string_view> seed) {
  TraceEntry* const entry = live_try();
  if (entry == nullptr) return;
  TraceSpan span{kind, std::string(name), TraceClock::now(), {}, true, 0, {}, {}};
  if (seed) span.seed.emplace(*seed);
  std::lock_guard lock(entry->mutex);
  entry_ = entry;
  index_ = entry->record.spans.size();
  entry->record.spans.push_back(std::move(span));
}

TracedSpan::~TracedSpan() {
  if (entry_ == nullptr) return;
  const TraceClock::time_point now = TraceClock::now();
  std::lock_guard lock(entry_->mutex);
  TraceSpan& span = entry_->record.spans[index_];
  span.end = now;
  span.open = false;
}

void TracedSpan::ended(std::string how) {
  if (entry_ == nullptr) return;
  std::lock_guard lock(entry_->mutex);
  entry_->record.spans[index_].ended = std::move(how);
}

void trace_test_card(std::string_view card) {
  TraceEntry* const entry = live_try();
  if (entry == nullptr) return;
  std::lock_guard lock(entry->mutex);
  entry->record.card.emplace(card);
}

void trace_runner_started(long long pid) {
  TraceEntry* const entry = live_try();
  if (entry == nullptr) return;
  std::lock_guard lock(entry->mutex);
  std::vector<TraceSpan>& spans = entry->record.spans;
  for (auto it = spans.rbegin(); it != spans.rend(); ++it) {
    if (it->kind == TraceSpan::Kind::Runner && it->open) {
      it->pid = pid;
      return;
    }
  }
}

}  // namespace runner
