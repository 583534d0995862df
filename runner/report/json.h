// json.h - the JSON event stream: one JSON object per line for every event of
// a run or a listing.
//
// Every object has the fixed layout "{ " members joined by ", " " }", with
// members in a fixed order per event and optional members left out rather
// than set to null. Each line, with its final line feed, goes out in a single
// write followed by a flush, so output of tests that run without capture can
// only ever appear between lines. Only a line longer than a mebibyte (large
// captured output, which such tests never have) is escaped and written in
// chunks, so that it never sits in memory whole.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runner/report/formatter.h"
#include "runner/report/text_escape.h"

namespace runner {

/// Appends `text` as a JSON string: quoted, with '"' and '\\' escaped, the
/// five short escapes \b \t \n \f \r, every other control character and 0x7F
/// as \u00xx (lower-case hex), and everything else as itself. Invalid UTF-8 is
/// replaced by U+FFFD first.
void append_json_string(std::string& line, std::string_view text);

/// A run that a signal stopped, as its last JSON event gives it.
struct InterruptedRun {
  int signal = 0;
  std::vector<std::string> running;  // the tests still running, the longest running first
  std::size_t passed = 0, failed = 0, ignored = 0, measured = 0, filtered_out = 0;
  Duration exec_time{};  // since the run's start
};

class JsonReportFormatter : public ReportFormatter {
 public:
  explicit JsonReportFormatter(ByteSink& out) : lines_(out) {}
  /// With `times_every_result`, a test's result carries an `exec_time` even
  /// in a run that does not time test bodies: the time from its start event
  /// to its result (a report file is read back for its times; the stream on
  /// standard output stays as it was).
  /// A `log_limit` above 0 bounds what the stream keeps of each test's
  /// output (report_excerpt: a report file's).
  JsonReportFormatter(ByteSink& out, bool times_every_result, std::size_t log_limit = 0)
      : lines_(out), times_every_result_(times_every_result), log_limit_(log_limit) {}

  IoStatus on_discovery_start() override;
  IoStatus on_test_discovered(const TestDescriptor& desc, std::string_view kind) override;
  IoStatus on_discovery_finish(const DiscoveryTotals& totals) override;

  IoStatus on_run_start(std::size_t test_count, std::optional<std::uint64_t> shuffle_seed) override;
  IoStatus on_test_start(const TestDescriptor& desc) override;
  IoStatus on_test_timeout(const TestDescriptor& desc) override;
  /// Passing tests show their output only when `state.display_output` is set;
  /// every other outcome shows it whenever there is any.
  IoStatus on_test_result(const TestDescriptor& desc, const TestOutcome& outcome,
                          std::optional<Duration> exec_time, std::string_view output,
                          const RunState& state) override;
  IoStatus on_test_retried(const TestDescriptor& desc, const TestOutcome& outcome, std::optional<Duration> exec_time,
                           std::string_view output, const RunState& state) override;
  IoResult<bool> on_run_finish(const RunState& state) override;

  /// For the thread that stops the run on a signal: the stream's last line,
  /// `{ "type": "suite", "event": "interrupted", "signal": N, "running":
  /// [NAMES], "passed": N, "failed": N, "ignored": N, "measured": N,
  /// "filtered_out": N, "exec_time": S }`. A line being written is finished
  /// first (waiting at most `patience`; nothing is written when the wait runs
  /// out); no line follows it. Any thread.
  IoStatus write_interrupted(const InterruptedRun& run, std::chrono::milliseconds patience);

  /// The stream's lines, one at a time: a line holds `mutex` from its first
  /// byte to its flush, and once the stream is sealed nothing more reaches
  /// the sink.
  struct Lines {
    explicit Lines(ByteSink& sink) : gate(sink), piece(gate) {}
    class Gate final : public ByteSink {
     public:
      explicit Gate(ByteSink& sink) : sink_(sink) {}
      IoStatus write(std::string_view bytes) override { return sealed ? IoStatus() : sink_.write(bytes); }
      IoStatus flush() override { return sealed ? IoStatus() : sink_.flush(); }
      bool sealed = false;

     private:
      ByteSink& sink_;
    } gate;
    PieceWriter piece;  // each line in turn, in room kept between lines
    std::mutex mutex;
  };

 private:
  /// The time a result carries: the body's own, else with
  /// times_every_result_ the time since its start event.
  std::optional<Duration> result_time(const TestDescriptor& desc, std::optional<Duration> exec_time);

  Lines lines_;
  bool times_every_result_ = false;
  std::size_t log_limit_ = 0;                                                          // 0: every byte
  std::map<std::string, std::chrono::steady_clock::time_point, std::less<>> started_;  // with times_every_result_
};

}  // namespace runner
