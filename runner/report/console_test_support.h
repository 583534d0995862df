// console_test_support.h - fixtures shared by the console report tests: an
// in-memory output with or without a colour terminal, and test descriptors.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "runner/report/formatter.h"
#include "runner/report/tries_test_support.h"
#include "runner/runtime/byte_sink.h"
#include "runner/term/terminal.h"
#include "runner/term/terminal_sink.h"

namespace runner::testing_support {

inline constexpr char kReason[] = "requires exclusive access to a physical K310";

// The escape sequences the fixture terminal writes.
inline const std::string kRed = "\x1b[31m";
inline const std::string kGreen = "\x1b[32m";
inline const std::string kYellow = "\x1b[33m";
inline const std::string kCyan = "\x1b[36m";
inline const std::string kReset = "\x1b[0m";

/// An eight-colour description with ANSI setaf/setab and sgr0.
inline TerminalDescription ansi_description() {
  TerminalDescription desc;
  desc.names = {"fixture-ansi"};
  desc.numbers["colors"] = 8;
  desc.strings["setaf"] = "\x1b[3%p1%dm";
  desc.strings["setab"] = "\x1b[4%p1%dm";
  desc.strings["sgr0"] = "\x1b[0m";
  return desc;
}

/// A report's output collecting into a string: the string sink itself, or a
/// terminal sink over it that colours.
struct Screen {
  StringSink sink;
  std::optional<TerminalSink> terminal;
  ByteSink& out;

  Screen() : out(sink) {}
  explicit Screen(TerminalDescription desc)
      : terminal(TerminalSink(TerminalOutput(std::move(desc), sink))), out(*terminal) {}
  Screen(const Screen&) = delete;  // `out` refers to `sink`
  Screen& operator=(const Screen&) = delete;
  const std::string& text() const { return sink.str(); }
};

/// A test of the suite's kind (integration, no mode label).
inline TestDescriptor test_named(std::string name) {
  TestDescriptor desc;
  desc.name = std::move(name);
  desc.kind = TestKind::Integration;
  desc.source_file = "tests/example.cpp";
  return desc;
}

/// An ignored test carrying the suite's ignore reason.
inline TestDescriptor ignored_test(std::string name) {
  TestDescriptor desc = test_named(std::move(name));
  desc.ignore = true;
  desc.ignore_message = kReason;
  return desc;
}

/// Reports the result of a started test as the run driver would: the
/// result, then the totals and lists of `state` (which the formatter saw
/// uncounted).
inline void report_result(ReportFormatter& f, RunState& state, const TestDescriptor& desc,
                          const TestOutcome& outcome, std::string output = {},
                          std::optional<Duration> exec_time = std::nullopt) {
  TestCompletion completion{0, desc, outcome, exec_time, CapturedBytes(output)};
  ASSERT_TRUE(f.on_test_result(completion.desc, completion.outcome, completion.exec_time, completion.output, state)
                  .ok());
  state.record(std::move(completion));
}

/// Reports one result as the run driver would: start, then report_result.
inline void report(ReportFormatter& f, RunState& state, const TestDescriptor& desc, const TestOutcome& outcome,
                   std::string output = {}, std::optional<Duration> exec_time = std::nullopt) {
  ASSERT_TRUE(f.on_test_start(desc).ok());
  report_result(f, state, desc, outcome, std::move(output), exec_time);
}

/// Reports a failed try that runs again as the run driver would: the
/// formatter sees it, then `state` keeps it.
inline void report_retried(ReportFormatter& f, RunState& state, const TestDescriptor& desc, const TestOutcome& outcome,
                           std::string output = {}, std::optional<Duration> exec_time = std::nullopt) {
  TestCompletion completion{0, desc, outcome, exec_time, CapturedBytes(output)};
  completion.retried = true;
  ASSERT_TRUE(f.on_test_retried(completion.desc, completion.outcome, completion.exec_time, completion.output, state)
                  .ok());
  state.record_retried(std::move(completion));
}

/// A run of one test `t` with retries on: its first try fails on card 0
/// with the output "t1\n", then `result` (on try 2) is reported.
inline void run_one_retried(ReportFormatter& f, RunState& state, const TestOutcome& result,
                            std::string output = {}) {
  state.retries = true;
  ASSERT_TRUE(f.on_run_start(1, std::nullopt).ok());
  state.total = 1;
  const TestDescriptor t = test_named("t");
  ASSERT_TRUE(f.on_test_start(t).ok());
  report_retried(f, state, t, on_try(TestOutcome::failed(), 1, "0"), "t1\n");
  report_result(f, state, t, result, std::move(output));
}

/// The end of run_one_retried, both formats, for a flaky pass on card 1 or
/// (`counted_failed`) for QEL_TEST_FLAKY=fail's failure with the output
/// "t2\n": the failed tries, the flaky pass marked, the result and flaky
/// lines.
inline std::string one_retried_end(bool counted_failed) {
  if (!counted_failed) {
    return "\nfailures:\n\n---- t stdout (try 1) ----\nt1\n\n\nfailures:\n    t (flaky)\n"
           "\ntest result: ok. 1 passed; 0 failed; 0 ignored; 0 measured; 0 filtered out\n\n"
           "flaky: 1 test: t (try 2: failed on card 0, passed on card 1)\n\n";
  }
  return "\nfailures:\n\n---- t stdout (try 1) ----\nt1\n"
         "\n---- t stdout (try 2) ----\nt2\n"
         "note: flaky: passed on try 2 after failing, which QEL_TEST_FLAKY=fail counts as a failure\n"
         "\nfailures:\n    t\n"
         "\ntest result: FAILED. 0 passed; 1 failed; 0 ignored; 0 measured; 0 filtered out\n\n"
         "flaky: 1 test: t (try 2: failed on card 0)\n\n";
}

/// The run with retries (two): `flaky` fails on cards 0 and 1 (the second
/// try with a message) and passes on card 2, `steady` passes at once,
/// `broken` fails all three tries without a card; the run took 10 ms.
inline void run_retried_example(ReportFormatter& f, RunState& state) {
  state.retries = true;
  ASSERT_TRUE(f.on_run_start(3, std::nullopt).ok());
  state.total = 3;
  const TestDescriptor flaky = test_named("flaky");
  ASSERT_TRUE(f.on_test_start(flaky).ok());
  report_retried(f, state, flaky, on_try(TestOutcome::failed(), 1, "0"), "first try\n");
  report_retried(f, state, flaky, on_try(TestOutcome::failed_with_message("boom"), 2, "1"));
  report_result(f, state, flaky, flaky_pass(3, "2"), "passed at last\n");
  report(f, state, test_named("steady"), TestOutcome::ok());
  const TestDescriptor broken = test_named("broken");
  ASSERT_TRUE(f.on_test_start(broken).ok());
  report_retried(f, state, broken, on_try(TestOutcome::failed(), 1), "b1\n");
  report_retried(f, state, broken, on_try(TestOutcome::failed(), 2), "b2\n");
  report_result(f, state, broken, on_try(TestOutcome::failed(), 3), "b3\n");
  state.exec_time = std::chrono::milliseconds(10);
}

/// The end of the retried example, both formats: every failed try grouped
/// by test, the flaky pass marked, then the result and flaky lines.
inline std::string retried_example_end() {
  return "\nfailures:\n"
         "\n---- broken stdout (try 1) ----\nb1\n"
         "\n---- broken stdout (try 2) ----\nb2\n"
         "\n---- broken stdout (try 3) ----\nb3\n"
         "\n---- flaky stdout (try 1) ----\nfirst try\n"
         "\n---- flaky stdout (try 2) ----\nnote: boom\n"
         "\nfailures:\n    broken\n    flaky (flaky)\n"
         "\ntest result: FAILED. 2 passed; 1 failed; 0 ignored; 0 measured; 0 filtered out; finished in 0.01s\n\n"
         "flaky: 1 test: flaky (try 3: failed on cards 0 and 1, passed on card 2)\n\n";
}

/// The run of the worked example: A ignored with the suite's reason, then B
/// failing with one captured line; the run took 10 ms.
inline void run_worked_example(ReportFormatter& f, RunState& state) {
  ASSERT_TRUE(f.on_run_start(2, std::nullopt).ok());
  state.total = 2;
  report(f, state, ignored_test("A"), TestOutcome::ignored());
  report(f, state, test_named("B"), TestOutcome::failed(), "the captured line\n");
  state.exec_time = std::chrono::milliseconds(10);
}

/// Lines 5 to 16 of the worked example: the end of the run, both formats.
inline std::string worked_example_end(const std::string& red = "", const std::string& reset = "") {
  return "\nfailures:\n\n---- B stdout ----\nthe captured line\n\n\nfailures:\n    B\n"
         "\ntest result: " + red + "FAILED" + reset +
         ". 0 passed; 1 failed; 1 ignored; 0 measured; 0 filtered out; finished in 0.01s\n\n";
}

}  // namespace runner::testing_support
