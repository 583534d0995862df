// json.cpp - the JSON event stream.
#include "runner/report/json.h"

#include <charconv>

#include "runner/report/log_excerpt.h"
#include "runner/report/text_escape.h"
#include "runner/runtime/lock_within.h"
#include "runner/runtime/seconds_text.h"

namespace runner {

// Escapes `text` with the same writer the lines use, through escaped_string, and appends the
// result to `line`.
void append_json_string(std::string& line, std::string_view text) { line += escaped_string(text, write_json_string); }

namespace {

/// Writes one line: "{ " members joined by ", " " }" and a line feed, escaped
/// as it is built into the formatter's writer. A line shorter than the
/// writer's chunk goes out in one write; a longer one (large captured output)
/// in chunks.
class ObjectLine {
 public:
  // Takes the lines' mutex and holds it until the object is destroyed, after finish(), so lines
  // written from different threads never mix; write_interrupted hands in a lock it already holds
  // instead.
  explicit ObjectLine(JsonReportFormatter::Lines& lines) : ObjectLine(lines, std::unique_lock(lines.mutex)) {}
  /// With the lines' lock already held.
  ObjectLine(JsonReportFormatter::Lines& lines, std::unique_lock<std::mutex> lock)
      : lock_(std::move(lock)), sink_(lines.gate), out_(lines.piece) {
    // The piece writer is shared by every line, so it is restarted before the opening brace; the
    // held lock keeps a second line from using it meanwhile.
    out_.restart();
    out_.append("{ ");
  }
  ObjectLine& text(std::string_view key, std::string_view value) {
    start_member(key);
    write_json_string(out_, value);
    return *this;
  }
  /// A test's log, as much of it as `limit` keeps (0: all of it).
  ObjectLine& log(std::string_view key, std::string_view value, std::size_t limit) {
    const Excerpt kept = report_excerpt(value, limit);
    if (kept.left_out == 0) return text(key, value);
    start_member(key);
    // When part of the log is left out, the head, the line telling what was left out and the tail
    // become one JSON string, escaped piece by piece.
    write_json_string(out_, {kept.head, left_out_line(kept, kReportLimitWhy), kept.tail});
    return *this;
  }
  /// A string literal of this file, which needs no escaping.
  ObjectLine& word(std::string_view key, std::string_view value) {
    start_member(key);
    // The value is not escaped, so it must hold neither a quote nor a backslash.
    out_.append('"');
    out_.append(value);
    out_.append('"');
    return *this;
  }
  /// A number, flag or other value written without quotes.
  ObjectLine& bare(std::string_view key, std::string_view value) {
    start_member(key);
    out_.append(value);
    return *this;
  }
  ObjectLine& count(std::string_view key, std::uint64_t value) {
    // Twenty-four bytes hold the twenty digits of the largest 64-bit value, so to_chars cannot run
    // out of room here.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    return bare(key, std::string_view(digits, static_cast<std::size_t>(end - digits)));
  }
  ObjectLine& flag(std::string_view key, bool value) { return bare(key, value ? "true" : "false"); }
  ObjectLine& texts(std::string_view key, const std::vector<std::string>& values) {
    start_member(key);
    out_.append('[');
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (i > 0) out_.append(", ");
      write_json_string(out_, values[i]);
    }
    out_.append(']');
    return *this;
  }
  /// Ends the line, writes what is left of it and flushes.
  IoStatus finish() {
    out_.append(" }\n");
    if (IoStatus written = out_.end_piece(); !written) return written;
    return sink_.flush();
  }

 private:
  void start_member(std::string_view key) {
    // Only the first member goes without a separator, so word("type", "suite").word("event", "ok")
    // and then finish() gives { "type": "suite", "event": "ok" } and a line feed.
    if (members_++ > 0) out_.append(", ");
    out_.append('"');
    out_.append(key);
    out_.append("\": ");
  }
  std::unique_lock<std::mutex> lock_;
  ByteSink& sink_;
  PieceWriter& out_;
  std::size_t members_ = 0;
};

// Every kind but Ok and Ignored, the time-limit failure included, is reported as failed; the
// kind's own detail comes from result_members.
std::string_view result_event(TestOutcome::Kind kind) {
  switch (kind) {
    case TestOutcome::Kind::Ok: return "ok";
    case TestOutcome::Kind::Ignored: return "ignored";
    default: return "failed";
  }
}

IoStatus write_bench_line(JsonReportFormatter::Lines& lines, const TestDescriptor& desc, const BenchSamples& samples) {
  ObjectLine line(lines);
  // Median and deviation go unquoted as plain decimals; the throughput member appears only when it
  // is not zero, and bench lines carry no event member.
  line.word("type", "bench")
      .text("name", desc.name)
      .bare("median", plain_decimal(samples.median))
      .bare("deviation", plain_decimal(samples.deviation));
  if (samples.mb_per_s != 0) line.count("mib_per_second", samples.mb_per_s);
  return line.finish();
}

}  // namespace

IoStatus JsonReportFormatter::on_discovery_start() {
  return ObjectLine(lines_).word("type", "suite").word("event", "discovery").finish();
}

IoStatus JsonReportFormatter::on_test_discovered(const TestDescriptor& desc, std::string_view kind) {
  // The discovered item's type is its kind, written with text() because it does not come from this
  // file; a test with no ignore message gets an empty string rather than no member.
  return ObjectLine(lines_)
      .text("type", kind)
      .word("event", "discovered")
      .text("name", desc.name)
      .flag("ignore", desc.ignore)
      .text("ignore_message", desc.ignore_message.value_or(""))
      .text("source_path", desc.source_file)
      .count("start_line", desc.start_line)
      .count("start_col", desc.start_col)
      .count("end_line", desc.end_line)
      .count("end_col", desc.end_col)
      .finish();
}

IoStatus JsonReportFormatter::on_discovery_finish(const DiscoveryTotals& totals) {
  return ObjectLine(lines_)
      .word("type", "suite")
      .word("event", "completed")
      .count("tests", totals.tests)
      .count("benchmarks", totals.benchmarks)
      .count("total", totals.tests + totals.benchmarks)
      .count("ignored", totals.ignored)
      .finish();
}

IoStatus JsonReportFormatter::on_run_start(std::size_t test_count,
                                           std::optional<std::uint64_t> shuffle_seed) {
  ObjectLine line(lines_);
  line.word("type", "suite").word("event", "started").count("test_count", test_count);
  if (shuffle_seed) line.count("shuffle_seed", *shuffle_seed);
  return line.finish();
}

IoStatus JsonReportFormatter::on_test_start(const TestDescriptor& desc) {
  // This runs only when every result is timed: the start is kept per test name, and
  // insert_or_assign restarts it if the name is already there.
  if (times_every_result_) started_.insert_or_assign(desc.name, std::chrono::steady_clock::now());
  return ObjectLine(lines_).word("type", "test").word("event", "started").text("name", desc.name).finish();
}

IoStatus JsonReportFormatter::on_test_timeout(const TestDescriptor& desc) {
  return ObjectLine(lines_).word("type", "test").word("event", "timeout").text("name", desc.name).finish();
}

namespace {

// The members after the event's: its time, card and output, and the extra
// member of its outcome.
void result_members(ObjectLine& line, const TestDescriptor& desc, const TestOutcome& outcome,
                    std::optional<Duration> exec_time, std::string_view output, bool display_output,
                    std::size_t log_limit) {
  if (exec_time) line.bare("exec_time", plain_seconds(*exec_time));
  if (outcome.card) line.text("card", *outcome.card);
  // Output goes out only when there is some, and for a pass only when the run shows passing
  // output.
  if (!output.empty() && (outcome.kind != TestOutcome::Kind::Ok || display_output)) {
    line.log("stdout", output, log_limit);
  }
  // Each outcome adds at most one member: the failure message, the time-limit reason, or an
  // ignored test's reason when it has one.
  switch (outcome.kind) {
    case TestOutcome::Kind::FailedWithMessage:
      line.text("message", outcome.message);
      break;
    case TestOutcome::Kind::TimeLimitExceeded:
      line.word("reason", "time limit exceeded");
      break;
    case TestOutcome::Kind::Ignored:
      if (desc.ignore_message) line.text("message", *desc.ignore_message);
      break;
    default:
      break;
  }
}

}  // namespace

IoStatus JsonReportFormatter::on_test_result(const TestDescriptor& desc, const TestOutcome& outcome,
                                             std::optional<Duration> exec_time, std::string_view output,
                                             const RunState& state) {
  // result_time may measure the time itself when none was given, and it drops the test's start
  // entry.
  exec_time = result_time(desc, exec_time);
  // A benchmark result gets its own line of type bench instead of a test event.
  if (outcome.kind == TestOutcome::Kind::Bench) return write_bench_line(lines_, desc, outcome.bench);

  ObjectLine line(lines_);
  line.word("type", "test").text("name", desc.name).word("event", result_event(outcome.kind));
  result_members(line, desc, outcome, exec_time, output, state.display_output, log_limit_);
  // The tries member appears only after a retry and the flaky member only when true, so a plain
  // first-try result carries neither.
  if (outcome.tries > 1) line.count("tries", outcome.tries);
  if (outcome.flaky) line.flag("flaky", true);
  return line.finish();
}

IoStatus JsonReportFormatter::on_test_retried(const TestDescriptor& desc, const TestOutcome& outcome,
                                              std::optional<Duration> exec_time, std::string_view output,
                                              const RunState& state) {
  // The next try's time counts from now.
  if (times_every_result_) {
    const auto started = started_.find(desc.name);
    if (started != started_.end()) {
      const auto now = std::chrono::steady_clock::now();
      // A try without its own time is timed from the recorded start, then the start moves to now;
      // the entry stays for result_time to remove at the test's result.
      if (!exec_time) exec_time = std::chrono::duration_cast<Duration>(now - started->second);
      started->second = now;
    }
  }
  ObjectLine line(lines_);
  line.word("type", "test").text("name", desc.name).word("event", "retried").count("try", outcome.tries);
  result_members(line, desc, outcome, exec_time, output, state.display_output, log_limit_);
  // A failed event names no failure text; a try's event does, since only it
  // tells a retried failure from the next.
  if (outcome.kind == TestOutcome::Kind::Failed && !outcome.message.empty()) line.text("message", outcome.message);
  return line.finish();
}

std::optional<Duration> JsonReportFormatter::result_time(const TestDescriptor& desc,
                                                         std::optional<Duration> exec_time) {
  // Returns `exec_time` untouched unless every result is timed and a start was recorded for this
  // test name.
  if (!times_every_result_) return exec_time;
  const auto started = started_.find(desc.name);
  if (started == started_.end()) return exec_time;
  // A given time wins over the measured one; the start entry is erased either way.
  if (!exec_time) exec_time = std::chrono::duration_cast<Duration>(std::chrono::steady_clock::now() - started->second);
  started_.erase(started);
  return exec_time;
}

IoResult<bool> JsonReportFormatter::on_run_finish(const RunState& state) {
  ObjectLine line(lines_);
  line.word("type", "suite")
      .word("event", state.failed == 0 ? "ok" : "failed")
      .count("passed", state.passed)
      .count("failed", state.failed)
      .count("ignored", state.ignored)
      .count("measured", state.measured)
      .count("filtered_out", state.filtered_out);
  if (state.exec_time) line.bare("exec_time", plain_seconds(*state.exec_time));
  if (state.retries) line.count("flaky", state.flaky_tests.size());
  if (IoStatus written = line.finish(); !written) return written.error();
  // The verdict is returned only after the summary line was written; a write error takes its
  // place.
  return state.failed == 0;
}

IoStatus JsonReportFormatter::write_interrupted(const InterruptedRun& run, std::chrono::milliseconds patience) {
  // Waits at most `patience` for the lines' lock, since another line may be half written when the
  // run is interrupted.
  std::unique_lock lock = lock_within(lines_.mutex, patience);
  // Without the lock, or when the gate is already sealed, nothing is written and success is
  // returned, so the interrupted line goes out at most once.
  if (!lock.owns_lock() || lines_.gate.sealed) return {};
  IoStatus written;
  {
    // The held lock moves into the line, so no other line can begin between this one and the seal.
    ObjectLine line(lines_, std::move(lock));
    line.word("type", "suite")
        .word("event", "interrupted")
        .count("signal", static_cast<std::uint64_t>(run.signal))
        .texts("running", run.running)
        .count("passed", run.passed)
        .count("failed", run.failed)
        .count("ignored", run.ignored)
        .count("measured", run.measured)
        .count("filtered_out", run.filtered_out)
        .bare("exec_time", plain_seconds(run.exec_time));
    written = line.finish();
    // The gate is sealed while the line still holds the lock, and even when the write failed.
    lines_.gate.sealed = true;
  }
  return written;
}

}  // namespace runner
