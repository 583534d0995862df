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
#include <optional>
#include <string>
#include <string_view>

#include "runner/report/formatter.h"
#include "runner/report/text_escape.h"

namespace runner {

/// Appends `text` as a JSON string: quoted, with '"' and '\\' escaped, the
/// five short escapes \b \t \n \f \r, every other control character and 0x7F
/// as \u00xx (lower-case hex), and everything else as itself. Invalid UTF-8 is
/// replaced by U+FFFD first.
void append_json_string(std::string& line, std::string_view text);

class JsonReportFormatter : public ReportFormatter {
 public:
  explicit JsonReportFormatter(ByteSink& out) : out_(out), line_(out) {}
  /// With `times_every_result`, a test's result carries an `exec_time` even
  /// in a run that does not time test bodies: the time from its start event
  /// to its result (a report file is read back for its times; the stream on
  /// standard output stays as it was).
  /// A `log_limit` above 0 bounds what the stream keeps of each test's
  /// output (report_excerpt: a report file's).
  JsonReportFormatter(ByteSink& out, bool times_every_result, std::size_t log_limit = 0)
      : out_(out), line_(out), times_every_result_(times_every_result), log_limit_(log_limit) {}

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

 private:
  /// The time a result carries: the body's own, else with
  /// times_every_result_ the time since its start event.
  std::optional<Duration> result_time(const TestDescriptor& desc, std::optional<Duration> exec_time);

  ByteSink& out_;
  PieceWriter line_;  // each line in turn, in room kept between lines
  bool times_every_result_ = false;
  std::size_t log_limit_ = 0;                                                          // 0: every byte
  std::map<std::string, std::chrono::steady_clock::time_point, std::less<>> started_;  // with times_every_result_
};

}  // namespace runner
