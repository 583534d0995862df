// console_common.cpp - text shared by the pretty and terse reports.
#include "runner/report/console_common.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "runner/report/log_excerpt.h"
#include "runner/report/text_escape.h"
#include "runner/runtime/seconds_text.h"

namespace runner {
namespace {

// Puts a comma before each digit whose count of remaining digits is a multiple of three: for
// 1234567 (7 digits) commas go before index 1 (6 left) and index 4 (3 left), giving "1,234,567"; 0
// gives "0".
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
  // NaN fails `value >= 0`, so NaN, negatives and both infinities all come out as 0.
  if (!(value >= 0) || !std::isfinite(value)) return 0;
  // The literal rounds to 2^64 as a double, and converting a double at or past that to uint64_t is
  // undefined behaviour, so such values saturate to UINT64_MAX instead.
  if (value >= 18446744073709551615.0) return UINT64_MAX;
  // Truncates toward zero: a median of 999.9 shows as 999.
  return static_cast<std::uint64_t>(value);
}

// The first matching flag wins: an ignored test gets no label whatever else it sets, and "should
// panic" beats the compile flags.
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
  // An empty label drops the " - {label}" part: "test a ... " rather than "test a - compile ... ".
  if (label.empty()) return "test " + desc.name + " ... ";
  return "test " + desc.name + " - " + std::string(label) + " ... ";
}

IoStatus write_run_start(ByteSink& out, std::size_t count, std::optional<std::uint64_t> seed) {
  // Only a count of exactly 1 is singular, so 0 gives "running 0 tests".
  std::string text = "\nrunning " + std::to_string(count) + (count == 1 ? " test" : " tests");
  if (seed) text += " (shuffle seed: " + std::to_string(*seed) + ")";
  text += "\n";
  return out.write_text(text);
}

IoStatus write_timeout_warning(ByteSink& out, const TestDescriptor& desc) {
  return out.write_text("test " + desc.name + " has been running for over 60 seconds\n");
}

namespace {

// What the failures section shows of a failed test's log: its end, from a
// line's start when one starts near the cut.
Excerpt console_excerpt(std::string_view log) {
  // A zero left_out means the whole log fits in the tail and is shown as it is.
  Excerpt kept = excerpt(log, 0, kConsoleLogTail);
  if (kept.left_out == 0) return kept;
  // Only the first 4096 bytes of the tail are searched for a line feed; when none is there the cut
  // stays mid-line rather than dropping more of the log.
  const std::size_t line_end = kept.tail.substr(0, 4096).find('\n');
  // The `+ 1 < size` test keeps at least one byte: when the only line feed is the tail's last byte
  // nothing is dropped, so this step never empties the tail.
  if (line_end != std::string_view::npos && line_end + 1 < kept.tail.size()) {
    kept.tail.remove_prefix(line_end + 1);
    // The dropped bytes are counted as left out, so the count in the left-out line equals the
    // offset at which the shown text starts in the log.
    kept.left_out += line_end + 1;
  }
  return kept;
}

// A section over `entries`: see write_section. `flaky` names the tests to
// mark " (flaky)" in the list of names.
IoStatus write_section_of(ByteSink& out, std::string_view title, const std::vector<const TestWithOutput*>& entries,
                          const RunState* failures_of, const std::vector<std::string_view>& flaky = {}) {
  // The heading is written twice: above the output blocks and again above the list of names.
  const std::string heading = std::string("\n").append(title).append(":\n");
  if (IoStatus s = out.write_text(heading); !s) return s;

  // Each block is repaired as it is written: a test's output can be
  // megabytes, and is never copied whole.
  std::vector<std::string_view> names;
  // A single blank line separates the heading from the first block, and only when some block is
  // written; a section without any block is heading, heading, names.
  bool any_output = false;
  for (const TestWithOutput* entry : entries) {
    const auto& [desc, output, note, try_number, card] = *entry;
    names.push_back(desc.name);
    // Such an entry gets no block but its name is still listed; a note that is an empty string
    // still makes a block.
    if (output.empty() && !note) continue;
    if (!any_output) {
      if (IoStatus s = out.write_text("\n"); !s) return s;
      any_output = true;
    }
    // A try number of 0 means the entry is not numbered as a try.
    const std::string block = try_number == 0
                                  ? "---- " + desc.name + " stdout ----\n"
                                  : "---- " + desc.name + " stdout (try " + std::to_string(try_number) + ") ----\n";
    if (IoStatus s = out.write_text(block); !s) return s;
    // Output and note go through one piece ended once, so their repair matches that of the joined
    // text, as the section tests check.
    PieceWriter piece(out);
    // Only failure sections pass `failures_of`; any other section shows every output in full.
    if (failures_of != nullptr) {
      const Excerpt kept = console_excerpt(output);
      const std::optional<std::string>& file = failures_of->log_report_file;
      piece.append(left_out_line(kept, file ? "; see the report file " + *file : std::string()));
      // When the excerpt's tail is empty its head is written instead.
      write_repaired(piece, kept.tail.empty() ? kept.head : kept.tail);
    } else {
      write_repaired(piece, output);
    }
    if (note) {
      piece.append("note: ");
      write_repaired(piece, *note);
    }
    // The piece's status is checked before the trailing line feed, so a write error stops the
    // section at once.
    if (IoStatus s = piece.end_piece(); !s) return s;
    if (IoStatus s = out.write_text("\n"); !s) return s;
  }
  if (IoStatus s = out.write_text(heading); !s) return s;

  // std::string_view compares through char_traits<char>, i.e. as unsigned bytes.
  std::sort(names.begin(), names.end());
  // Names are de-duplicated only when retries can give one test several entries (a flaky list or a
  // numbered try); otherwise a repeated name is listed as often as it appears.
  if (!flaky.empty() || std::any_of(entries.begin(), entries.end(), [](auto* e) { return e->try_number != 0; })) {
    names.erase(std::unique(names.begin(), names.end()), names.end());
  }
  for (std::string_view name : names) {
    // A linear search over `flaky` for each name.
    const bool marked = std::find(flaky.begin(), flaky.end(), name) != flaky.end();
    if (IoStatus s = out.write_text("    " + std::string(name) + (marked ? " (flaky)\n" : "\n")); !s) return s;
  }
  return {};
}

}  // namespace

// Every name but the last is followed by ", ", the last by " and " before it: {"0","1","2"} gives
// "cards 0, 1 and 2"; one card gives "card 0".
std::string card_list(const std::vector<std::string>& cards) {
  std::string text = cards.size() == 1 ? "card " : "cards ";
  for (std::size_t i = 0; i < cards.size(); ++i) {
    if (i > 0) text += i + 1 == cards.size() ? " and " : ", ";
    text += cards[i];
  }
  return text;
}

IoStatus write_section(ByteSink& out, std::string_view title, const std::vector<TestWithOutput>& entries,
                       const RunState* failures_of) {
  // Pointers let write_section_of take entries merged from two lists without copying outputs that
  // may be megabytes long.
  std::vector<const TestWithOutput*> all;
  all.reserve(entries.size());
  for (const TestWithOutput& entry : entries) all.push_back(&entry);
  return write_section_of(out, title, all, failures_of);
}

IoStatus write_failures_section(ByteSink& out, const RunState& state, bool even_when_empty) {
  if (!state.retries) {
    // Without retries nothing is written while no test failed; with failures counted but none
    // recorded, only `even_when_empty` makes an empty section.
    if (state.failed == 0 || (state.failures.empty() && !even_when_empty)) return {};
    return write_section(out, "failures", state.failures, &state);
  }
  // With retries the section can appear even when no test failed, because failed tries of tests
  // that later passed are shown too.
  if (state.failed == 0 && state.failed_tries.empty()) return {};
  std::vector<const TestWithOutput*> all;
  for (const TestWithOutput& entry : state.failed_tries) all.push_back(&entry);
  // Failed tries are collected before final failures, and the stable sort by name keeps that order
  // within a test, so its tries come before its final failure.
  for (const TestWithOutput& entry : state.failures) all.push_back(&entry);
  if (all.empty() && !even_when_empty) return {};
  std::stable_sort(all.begin(), all.end(),
                   [](const TestWithOutput* a, const TestWithOutput* b) { return a->desc.name < b->desc.name; });
  std::vector<std::string_view> flaky;
  for (const FlakyTest& test : state.flaky_tests) {
    // A flaky test whose name is also among the final failures is not marked "(flaky)".
    const bool failed = std::any_of(state.failures.begin(), state.failures.end(),
                                    [&](const TestWithOutput& e) { return e.desc.name == test.name; });
    if (!failed) flaky.push_back(test.name);
  }
  return write_section_of(out, "failures", all, &state, flaky);
}

IoStatus write_flaky_line(ByteSink& out, const RunState& state) {
  // With retries the line is written even when no test was flaky: "flaky: 0 tests".
  if (!state.retries) return {};
  const std::size_t n = state.flaky_tests.size();
  std::string line = "flaky: " + std::to_string(n) + (n == 1 ? " test" : " tests");
  for (std::size_t i = 0; i < n; ++i) {
    const FlakyTest& test = state.flaky_tests[i];
    // The first test follows ": ", every later one "; ".
    line += i == 0 ? ": " : "; ";
    line += test.name + " (try " + std::to_string(test.tries);
    if (!test.failed_cards.empty()) line += ": failed on " + card_list(test.failed_cards);
    // The separator depends on whether the failed cards were written: ": " when they were not, ",
    // " when they were.
    if (test.passed_card)
      line += std::string(test.failed_cards.empty() ? ": " : ", ") + "passed on card " + *test.passed_card;
    line += ")";
  }
  return out.write_text(line + "\n\n");
}

std::string tries_note(const TestOutcome& outcome) {
  // Checked before the try count, so a flaky pass on try 3 shows "(flaky: passed on try 3)" rather
  // than "(try 3)".
  if (outcome.flaky) return " (flaky: passed on try " + std::to_string(outcome.tries) + ")";
  if (outcome.tries > 1) return " (try " + std::to_string(outcome.tries) + ")";
  return {};
}

IoStatus write_result_line(ByteSink& out, const RunState& state) {
  if (IoStatus s = out.write_text("\ntest result: "); !s) return s;
  // The word depends only on the failed count: ignored tests do not make a run fail.
  IoStatus word = state.failed == 0 ? out.write_colored("ok", colors::ok)
                                    : out.write_colored("FAILED", colors::failed);
  if (!word) return word;
  std::string counts = ". " + std::to_string(state.passed) + " passed; " + std::to_string(state.failed) +
                       " failed; " + std::to_string(state.ignored) + " ignored; " +
                       std::to_string(state.measured) + " measured; " + std::to_string(state.filtered_out) +
                       " filtered out";
  if (IoStatus s = out.write_text(counts); !s) return s;
  if (state.exec_time) {
    // Run durations use two decimals, test durations in log lines three.
    if (IoStatus s = out.write_text("; finished in " + format_seconds(*state.exec_time, 2) + "s"); !s) return s;
  }
  return out.write_text("\n\n");
}

std::string bench_summary(const BenchSamples& samples) {
  std::string median = with_thousands(whole_ns(samples.median));
  // Pads on the left to 14 columns and never truncates: "999" gets 11 spaces, a 23-character
  // median none.
  std::string text = std::string(median.size() < 14 ? 14 - median.size() : 0, ' ') + median;
  text += " ns/iter (+/- " + with_thousands(whole_ns(samples.deviation)) + ")";
  // A throughput of 0 means none was measured and the " = ... MB/s" part is left out.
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
      // An ignored test with no reason shows the bare word.
      word = desc.ignore_message ? "ignored: " + *desc.ignore_message : "ignored";
      break;
    case TestOutcome::Kind::Bench: word = bench_summary(outcome.bench); break;
    case TestOutcome::Kind::TimeLimitExceeded: word = "failed (time limit exceeded)"; break;
  }
  std::string line = word + " " + desc.name;
  // Three decimals: 250 ms gives " <0.250s>".
  if (exec_time) line += " <" + format_seconds(*exec_time, 3) + "s>";
  return line + "\n";
}

}  // namespace runner
