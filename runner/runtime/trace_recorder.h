// trace_recorder.h - what tests do on their threads, recorded for the run's
// timeline (the trace report file): each try of a test, and within it the
// runners it starts and its waits for a card or the card lock.
//
// Recording is on while a TraceRecording lives (the trace file's report owns
// one); while it is off, each mark below costs one atomic load. The test's
// thread records: the runner opens a TracedTry around each try, the suite's
// launch a TracedSpan around each runner, WaitingForTurn (test_activity.h)
// one around each wait, and run_child names the runner's process id as soon
// as it started. The report reads the records from the run driver's thread (a
// finished try) and from the thread that stops the run on a signal (a try
// still running, cut at that moment). Nothing a test prints is recorded.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace runner {

using TraceClock = std::chrono::steady_clock;

/// A span within a try: a runner's life or a wait.
struct TraceSpan {
  enum class Kind { Runner, Wait };
  Kind kind = Kind::Runner;
  /// A runner: its program's file name; a wait: what it waited for ("a card").
  std::string name;
  TraceClock::time_point begin{};
  /// Once it ended; for a copy of an open span, the moment it was copied.
  TraceClock::time_point end{};
  bool open = true;
  /// A runner's process id, once it started (0: not started).
  long long pid = 0;
  /// A runner's: the seed its launch gave it, and how it ended ("exit
  /// status: 0"; empty while it runs).
  std::optional<std::string> seed;
  std::string ended;
};

/// One try of a test, as its thread recorded it.
struct TraceTry {
  std::string test;
  std::size_t number = 1;  // from 1
  TraceClock::time_point begin{};
  TraceClock::time_point end{};  // as TraceSpan::end
  bool open = true;
  /// The card the test named (runtime/test_scope.h), if it named one.
  std::optional<std::string> card;
  std::vector<TraceSpan> spans;  // in the order they began
};

/// A try as the record keeps it (trace_recorder.cpp).
struct TraceEntry;

/// Tries are recorded for this object's life, and each is kept until it is
/// taken. One at a time in a process; a try that began before it, or under
/// an earlier one, is not its.
class TraceRecording {
 public:
  TraceRecording();
  ~TraceRecording();
  TraceRecording(const TraceRecording&) = delete;
  TraceRecording& operator=(const TraceRecording&) = delete;

  /// The ended try `number` of the test `test`, out of the record; none when
  /// it was not recorded or still runs. Any thread.
  std::optional<TraceTry> take(std::string_view test, std::size_t number);

  /// A copy of the latest try of `test` (the running one, if any), what is
  /// still open in it ended at `now`; none when it has none. Any thread.
  std::optional<TraceTry> latest(std::string_view test, TraceClock::time_point now) const;

 private:
  std::uint64_t generation_;
};

/// Whether a TraceRecording lives: one atomic load.
bool trace_recording();

/// Try `number` (from 1) of the test `test` on the calling thread, from
/// construction to destruction, when recording.
class TracedTry {
 public:
  TracedTry(std::string_view test, std::size_t number);
  ~TracedTry();
  TracedTry(const TracedTry&) = delete;
  TracedTry& operator=(const TracedTry&) = delete;

 private:
  TraceEntry* entry_ = nullptr;  // the record, while recording
  TraceEntry* outer_ = nullptr;  // the thread's try before this one
};

/// A span of the calling thread's try, from construction to destruction,
/// when recording (outside a recorded try: nothing). `name` as
/// TraceSpan::name says; `seed` a runner's.
class TracedSpan {
 public:
  TracedSpan(TraceSpan::Kind kind, std::string_view name, std::optional<std::string_view> seed = std::nullopt);
  ~TracedSpan();
  TracedSpan(const TracedSpan&) = delete;
  TracedSpan& operator=(const TracedSpan&) = delete;

  /// A runner's: how it ended.
  void ended(std::string how);

 private:
  TraceEntry* entry_ = nullptr;  // the try's record, while recording
  std::size_t index_ = 0;        // of the span in it
};

/// The calling thread's innermost open runner span gets `pid` (run_child
/// names the child it just started).
void trace_runner_started(long long pid);

/// The calling thread's try names `card` as its test's (set_test_card).
void trace_test_card(std::string_view card);

}  // namespace runner
