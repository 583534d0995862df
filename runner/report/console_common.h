// console_common.h - text the pretty and terse reports share: the run-start
// and timeout lines, the test-name prefix, the end-of-run sections and result
// line, durations, the benchmark summary, and the log-file line of a result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runner/report/formatter.h"
#include "runner/runtime/byte_sink.h"

namespace runner {

/// Palette colours the console reports use, named by meaning.
namespace colors {
inline constexpr unsigned failed = 1;         // red
inline constexpr unsigned ok = 2;             // green
inline constexpr unsigned ignored = 3;        // yellow
inline constexpr unsigned bench = 6;          // cyan
inline constexpr unsigned time_critical = 1;  // a duration at or over its critical limit
inline constexpr unsigned time_warn = 3;      // at or over its warning limit
}  // namespace colors

/// "test {name} ... ", or "test {name} - {label} ... " when the test has a
/// mode label ("should panic", "compile fail", "compile"; none when ignored).
std::string test_name_prefix(const TestDescriptor& desc);

/// "\nrunning {count} test(s)[ (shuffle seed: {seed})]\n".
IoStatus write_run_start(ByteSink& out, std::size_t count, std::optional<std::uint64_t> seed);

/// "test {name} has been running for over 60 seconds\n".
IoStatus write_timeout_warning(ByteSink& out, const TestDescriptor& desc);

/// An end-of-run section: the title, the "---- {name} stdout ----" blocks of
/// the entries with output or a note (the output, then "note: {note}" right
/// after it, invalid UTF-8 replaced by U+FFFD), the title again, then every
/// entry's name in ascending byte order. With `failures_of`, a section of
/// failures of that run: each output longer than kConsoleLogTail shows only
/// its end, from the first line that starts in its last kConsoleLogTail
/// bytes, after the line "[... {n} bytes of the log left out; see the report
/// file {path} ...]" (without the file when the run has none).
IoStatus write_section(ByteSink& out, std::string_view title, const std::vector<TestWithOutput>& entries,
                       const RunState* failures_of = nullptr);

/// With retries (state.retries), the failures section holds every failed
/// try: the tries that ran again and the final failures, grouped by test in
/// name order, tries in order, each block titled "---- {name} stdout (try
/// {n}) ----"; it names each test once, a flaky test that passed as
/// "{name} (flaky)". Written when a test failed or a try did. Without
/// retries, write_section over `state.failures` when a test failed. Either
/// way the outputs show only their ends, as in write_section's failures.
IoStatus write_failures_section(ByteSink& out, const RunState& state, bool even_when_empty);

/// With retries, the line after the result line: "flaky: {n} test(s)" and,
/// for each flaky test, "{name} (try {k}[: failed on card(s) ..., passed
/// on card ...])", joined by "; ", then "\n\n". Nothing without retries.
IoStatus write_flaky_line(ByteSink& out, const RunState& state);

/// "card A" or "cards A, B and C".
std::string card_list(const std::vector<std::string>& cards);

/// What a test's result line adds after its word with retries: " (flaky:
/// passed on try {k})" for a flaky test, " (try {k})" for a failure after
/// several tries; empty for a test that took one try.
std::string tries_note(const TestOutcome& outcome);

/// "\ntest result: {ok|FAILED}. {counts}[; finished in {s}s]\n\n".
IoStatus write_result_line(ByteSink& out, const RunState& state);

/// The median per iteration right-aligned in 14 columns with thousands
/// separators, " ns/iter (+/- {spread})", and " = {n} MB/s" when measured.
std::string bench_summary(const BenchSamples& samples);

/// "{name}: {kind}\n", the listing line of one entry in both console forms.
std::string listing_line(const TestDescriptor& desc, std::string_view kind);

/// The log-file line of one result: "{word} {name}", " <{seconds}s>" with
/// three decimals when a duration is given, and "\n". Never coloured.
std::string log_line(const TestDescriptor& desc, const TestOutcome& outcome,
                     std::optional<Duration> exec_time);

}  // namespace runner
