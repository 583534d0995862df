// console_common.cpp - text shared by the pretty and terse reports.
#include "runner/report/console_common.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "runner/report/text_escape.h"
#include "runner/runtime/seconds_text.h"

namespace runner {
namespace {

std::string with_thousands(std::uint64_t value) {
  std::string digits = std::to_string(value);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i != 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

// Benchmark figures are non-negative nanoseconds; anything else shows as 0.
std::uint64_t whole_ns(double value) {
  if (!(value >= 0) || !std::isfinite(value)) return 0;
  if (value >= 18446744073709551615.0) return UINT64_MAX;
  return static_cast<std::uint64_t>(value);
}

std::string_view mode_label(const TestDescriptor& desc) {
  if (desc.ignore) return {};
  if (desc.expect_failure.kind != ExpectFailure::Kind::No) return "should panic";
  if (desc.compile_fail) return "compile fail";
  if (desc.no_run) return "compile";
  return {};
}

}  // namespace

std::string test_name_prefix(const TestDescriptor& desc) {
  std::string_view label = mode_label(desc);
  if (label.empty()) return "test " + desc.name + " ... ";
  return "test " + desc.name + " - " + std::string(label) + " ... ";
}

IoStatus write_run_start(ByteSink& out, std::size_t count, std::optional<std::uint64_t> seed) {
  std::string text = "\nrunning " + std::to_string(count) + (count == 1 ? " test" : " tests");
  if (seed) text += " (shuffle seed: " + std::to_string(*seed) + ")";
  text += "\n";
  return out.write_text(text);
}

IoStatus write_timeout_warning(ByteSink& out, const TestDescriptor& desc) {
  return out.write_text("test " + desc.name + " has been running for over 60 seconds\n");
}

IoStatus write_section(ByteSink& out, std::string_view title,
                       const std::vector<TestWithOutput>& entries) {
  const std::string heading = std::string("\n").append(title).append(":\n");
  if (IoStatus s = out.write_text(heading); !s) return s;

  // Each block is repaired as it is written: a test's output can be
  // megabytes, and is never copied whole.
  std::vector<std::string_view> names;
  bool any_output = false;
  for (const auto& [desc, output, note] : entries) {
    names.push_back(desc.name);
    if (output.empty() && !note) continue;
    if (!any_output) {
      if (IoStatus s = out.write_text("\n"); !s) return s;
      any_output = true;
    }
    if (IoStatus s = out.write_text("---- " + desc.name + " stdout ----\n"); !s) return s;
    PieceWriter piece(out);
    write_repaired(piece, output);
    if (note) {
      piece.append("note: ");
      write_repaired(piece, *note);
    }
    if (IoStatus s = piece.end_piece(); !s) return s;
    if (IoStatus s = out.write_text("\n"); !s) return s;
  }
  if (IoStatus s = out.write_text(heading); !s) return s;

  // std::string_view compares through char_traits<char>, i.e. as unsigned bytes.
  std::sort(names.begin(), names.end());
  for (std::string_view name : names) {
    if (IoStatus s = out.write_text("    " + std::string(name) + "\n"); !s) return s;
  }
  return {};
}

IoStatus write_result_line(ByteSink& out, const RunState& state) {
  if (IoStatus s = out.write_text("\ntest result: "); !s) return s;
  IoStatus word = state.failed == 0 ? out.write_colored("ok", colors::ok)
                                    : out.write_colored("FAILED", colors::failed);
  if (!word) return word;
  std::string counts = ". " + std::to_string(state.passed) + " passed; " + std::to_string(state.failed) +
                       " failed; " + std::to_string(state.ignored) + " ignored; " +
                       std::to_string(state.measured) + " measured; " + std::to_string(state.filtered_out) +
                       " filtered out";
  if (IoStatus s = out.write_text(counts); !s) return s;
  if (state.exec_time) {
    if (IoStatus s = out.write_text("; finished in " + format_seconds(*state.exec_time, 2) + "s"); !s) return s;
  }
  return out.write_text("\n\n");
}

std::string bench_summary(const BenchSamples& samples) {
  std::string median = with_thousands(whole_ns(samples.median));
  std::string text = std::string(median.size() < 14 ? 14 - median.size() : 0, ' ') + median;
  text += " ns/iter (+/- " + with_thousands(whole_ns(samples.deviation)) + ")";
  if (samples.mb_per_s != 0) text += " = " + std::to_string(samples.mb_per_s) + " MB/s";
  return text;
}

std::string listing_line(const TestDescriptor& desc, std::string_view kind) {
  return desc.name + ": " + std::string(kind) + "\n";
}

std::string log_line(const TestDescriptor& desc, const TestOutcome& outcome,
                     std::optional<Duration> exec_time) {
  std::string word;
  switch (outcome.kind) {
    case TestOutcome::Kind::Ok: word = "ok"; break;
    case TestOutcome::Kind::Failed: word = "failed"; break;
    case TestOutcome::Kind::FailedWithMessage: word = "failed: " + outcome.message; break;
    case TestOutcome::Kind::Ignored:
      word = desc.ignore_message ? "ignored: " + *desc.ignore_message : "ignored";
      break;
    case TestOutcome::Kind::Bench: word = bench_summary(outcome.bench); break;
    case TestOutcome::Kind::TimeLimitExceeded: word = "failed (time limit exceeded)"; break;
  }
  std::string line = word + " " + desc.name;
  if (exec_time) line += " <" + format_seconds(*exec_time, 3) + "s>";
  return line + "\n";
}

}  // namespace runner
