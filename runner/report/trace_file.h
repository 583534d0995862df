// trace_file.h - the run's timeline: a trace event file (the JSON object
// form) that trace viewers load, with a track per worker, a span per try of
// a test and, inside it, a span per runner and per wait.
//
// The document, one event per line:
//   {"traceEvents":[
//   {"name":"process_name","ph":"M","pid":P,"tid":0,"args":{"name":"{suite}"}},
//   {"name":"{test}","cat":"test","ph":"X","ts":T,"dur":D,"pid":P,"tid":N,
//    "args":{"outcome":"ok","try":1,"card":"0"}},
//   {"name":"qel-host-e2e","cat":"runner","ph":"X",...,"args":{"pid":R,"seed":"0x1","ended":"exit status: 0"}},
//   {"name":"waiting for a card","cat":"wait","ph":"X",...},
//   {"name":"running for over 60 seconds","cat":"warning","ph":"i","s":"t",...},
//   {"name":"{suite}","cat":"run","ph":"X",...,"tid":0,"args":{"outcome":"ok","tests":6,...}},
//   {"name":"interrupted by signal 15 (SIGTERM)","cat":"interrupt","ph":"i","s":"g",...},
//   {"name":"thread_name","ph":"M","pid":P,"tid":N,"args":{"name":"worker N"}},
//   ...
//   ],
//   "displayTimeUnit":"ms",
//   "otherData":{"host":"...","kernel":"...",...}}
// Times (`ts`, `dur`) are whole microseconds from the start of the run (a
// soak's first pass), `pid` is this process's. Track 0 ("run") holds a span
// per run (a soak's pass: "pass N"), the tracks from 1 ("worker N") the tests:
// a test takes the lowest track free when it starts and keeps it for all its
// tries; each try is a span of its own (outcome `failed` for one that ran
// again, `interrupted` for one a signal stopped), and the runners and waits
// its thread recorded (runtime/trace_recorder.h) are spans inside it on the
// same track. No test output goes into it.
//
// The file is published when the run starts (no events yet) and at the end
// (after a soak's last pass, by complete()), each time as a whole document
// renamed over the path (see DocumentFile); meanwhile the events wait in the
// document's scratch file. A signal completes it (complete_after_signal).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runner/report/document_file.h"
#include "runner/report/formatter.h"
#include "runner/report/text_escape.h"
#include "runner/runtime/trace_recorder.h"

namespace runner {

/// Names and values that describe the run, in order.
using RunMetadata = std::vector<std::pair<std::string, std::string>>;

/// What the trace's `otherData` holds: `host` (the host name) and `kernel`
/// (the kernel's release), then `more`, less any name already given.
RunMetadata trace_metadata(const RunMetadata& more = {});

struct TraceFileOptions {
  /// The process's name in the trace, and the name of each run's span.
  std::string suite_name = "tests";
  /// A soak (QEL_TEST_REPEAT): each run is a pass, its span "pass N", and
  /// complete() publishes the document after the last one.
  bool numbered_passes = false;
  /// `otherData`, in order (trace_metadata()).
  RunMetadata metadata;
};

class TraceFileReport final : public ReportFormatter {
 public:
  /// Prepares the file at `path` (DocumentFile::create: nothing published
  /// yet) and starts recording the tests' tries; the error when it cannot.
  static IoResult<std::unique_ptr<TraceFileReport>> create(std::string path, TraceFileOptions options);

  /// Listings have no timeline; these write nothing.
  IoStatus on_discovery_start() override { return {}; }
  IoStatus on_test_discovered(const TestDescriptor&, std::string_view) override { return {}; }
  IoStatus on_discovery_finish(const DiscoveryTotals&) override { return {}; }

  /// Notes the run's start (the first one's is the trace's zero); the first
  /// run publishes the document without events.
  IoStatus on_run_start(std::size_t test_count, std::optional<std::uint64_t> shuffle_seed) override;
  /// The test takes the lowest free track.
  IoStatus on_test_start(const TestDescriptor& desc) override;
  /// An instant event on the test's track.
  IoStatus on_test_timeout(const TestDescriptor& desc) override;
  /// The try's span and what it holds.
  IoStatus on_test_retried(const TestDescriptor& desc, const TestOutcome& outcome, std::optional<Duration> exec_time,
                           std::string_view output, const RunState& state) override;
  /// The last try's span and what it holds; the test's track is free again.
  IoStatus on_test_result(const TestDescriptor& desc, const TestOutcome& outcome, std::optional<Duration> exec_time,
                          std::string_view output, const RunState& state) override;
  /// The run's span; without numbered passes, publishes the final document.
  IoResult<bool> on_run_finish(const RunState& state) override;

  /// After a soak's last pass: publishes the final document, unless it is
  /// out already; returns the first error of any write. Nothing is
  /// published after it.
  IoStatus complete();

  /// For a thread that stopped the run on `signal`: each running test's
  /// try up to now (outcome `interrupted`, its open runners and waits cut
  /// there too), the run's span up to now, the interrupt as an instant
  /// event, then the final document. Any thread, while the run goes on;
  /// after it nothing more is written.
  IoStatus complete_after_signal(int signal);

 private:
  using Clock = TraceClock;
  struct Running {
    std::string name;
    std::size_t track = 0;          // from 1
    std::size_t try_number = 1;     // of its try under way
    Clock::time_point try_started;  // as this report saw it
  };
  TraceFileReport(std::unique_ptr<DocumentFile> file, TraceFileOptions options);
  std::vector<Running>::iterator running(std::string_view name);
  /// The span of `test`'s try with `outcome` (and the card and flaky mark
  /// of `result`, when given), then the spans its thread recorded, runners
  /// that did not end saying `cut_runners`; without a record, from the try's
  /// start as this report saw it to `end`.
  void write_try(const Running& test, std::optional<TraceTry> recorded, std::string_view outcome,
                 const TestOutcome* result, Clock::time_point end, std::string_view cut_runners);
  /// The run's span up to `end`, with the counts of `state` (none: stopped
  /// by `signal`).
  void write_run_span(Clock::time_point end, const RunState* state, std::optional<int> signal);
  /// The whole microseconds from the trace's zero to `at`.
  long long micros(Clock::time_point at) const;
  std::string head() const;
  std::string tail() const;
  /// Hands the event on to the file: the first error of any write.
  IoStatus end_event_locked();
  IoStatus publish_locked();

  TraceFileOptions options_;
  TraceRecording recording_;
  std::string pid_;   // this process's id, as text
  std::mutex mutex_;  // guards everything below
  std::unique_ptr<DocumentFile> file_;
  PieceWriter out_;  // one event at a time, into file_'s body
  Clock::time_point zero_{};
  Clock::time_point run_started_{};
  std::size_t pass_ = 0;   // runs started
  bool run_open_ = false;  // a run started and has not finished
  std::size_t test_count_ = 0;
  std::optional<std::uint64_t> shuffle_seed_;
  std::vector<Running> running_;
  std::vector<bool> busy_;  // per track from 1: a running test holds it
  bool final_ = false;      // the final document is out (or being written): nothing more
  IoStatus error_;          // the first failed write
};

}  // namespace runner
