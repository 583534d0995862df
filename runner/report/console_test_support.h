// console_test_support.h - fixtures shared by the console report tests: an
// in-memory output with or without a colour terminal, and test descriptors.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "runner/report/formatter.h"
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

/// Reports one result as the run driver would: start, result, then the
/// totals and lists of `state` (which the formatter saw uncounted).
inline void report(ReportFormatter& f, RunState& state, const TestDescriptor& desc, const TestOutcome& outcome,
                   std::string output = {}, std::optional<Duration> exec_time = std::nullopt) {
  TestCompletion completion{0, desc, outcome, exec_time, CapturedBytes(output)};
  ASSERT_TRUE(f.on_test_start(completion.desc).ok());
  ASSERT_TRUE(f.on_test_result(completion.desc, completion.outcome, completion.exec_time, completion.output, state)
                  .ok());
  state.record(std::move(completion));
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
