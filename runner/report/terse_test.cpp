// terse_test.cpp - the terse report, byte for byte.
#include "runner/report/terse.h"

#include <gtest/gtest.h>

#include "runner/report/console_test_support.h"

namespace runner {
namespace {

using namespace std::chrono_literals;
using namespace testing_support;  // the console fixtures

// Builds the closing summary of a run with no failures: a blank line, the result line and a blank
// line. The duration is fixed at 0.01s because every test that uses it sets exec_time to 10ms
// before finishing.
std::string ok_result_line(std::size_t passed) {
  return "\ntest result: ok. " + std::to_string(passed) +
         " passed; 0 failed; 0 ignored; 0 measured; 0 filtered out; finished in 0.01s\n\n";
}

// on_run_finish reports success through ok() and gives false as its value, because the run had a
// failure. The ignored mark "i" stays pending until B's failure line ends it with the " 1/2"
// counter.
TEST(TerseReport, WorkedExample) {
  Screen screen;
  TerseReportFormatter f(screen.out, false);
  RunState state;
  run_worked_example(f, state);
  IoResult<bool> finished = f.on_run_finish(state);
  ASSERT_TRUE(finished.ok());
  EXPECT_FALSE(finished.value());
  EXPECT_EQ(screen.text(), "\nrunning 2 tests\ni 1/2\nB --- FAILED\n" + worked_example_end());
}

// With the ANSI screen, only the marks and status words are wrapped in colour codes: yellow for
// the ignored mark and red for FAILED. The counters and names stay plain.
TEST(TerseReport, WorkedExampleColoured) {
  Screen screen(ansi_description());
  TerseReportFormatter f(screen.out, true);
  RunState state;
  run_worked_example(f, state);
  ASSERT_TRUE(f.on_run_finish(state).ok());
  EXPECT_EQ(screen.text(), "\nrunning 2 tests\n" + kYellow + "i" + kReset + " 1/2\nB --- " + kRed + "FAILED" +
                               kReset + "\n" + worked_example_end(kRed, kReset));
}

// A progress line holds 87 marks, and each full line ends with the running count: 87, then 174.
// The remaining 200 - 174 = 26 dots make a line that never fills, so they get no counter before
// the summary.
TEST(TerseReport, TwoHundredPassesWrapAt87) {
  Screen screen;
  TerseReportFormatter f(screen.out, false);
  RunState state;
  ASSERT_TRUE(f.on_run_start(200, std::nullopt).ok());
  for (int i = 0; i < 200; ++i) report(f, state, test_named("t"), TestOutcome::ok());
  state.exec_time = 10ms;
  ASSERT_TRUE(f.on_run_finish(state).ok());
  EXPECT_EQ(screen.text(), "\nrunning 200 tests\n" + std::string(87, '.') + " 87/200\n" + std::string(87, '.') +
                               " 174/200\n" + std::string(26, '.') + ok_result_line(200));
}

// A failure with nothing pending goes on its own line with no counter. y's dot is then pending, so
// z's failure first ends that line with " 2/3", counting every result so far. The message "m" is
// not shown here.
TEST(TerseReport, FailureFirstHasNoProgressText) {
  Screen screen;
  TerseReportFormatter f(screen.out, false);
  RunState state;
  ASSERT_TRUE(f.on_run_start(3, std::nullopt).ok());
  report(f, state, test_named("x"), TestOutcome::failed());
  report(f, state, test_named("y"), TestOutcome::ok());
  report(f, state, test_named("z"), TestOutcome::failed_with_message("m"));
  EXPECT_EQ(screen.text(), "\nrunning 3 tests\nx --- FAILED\n. 2/3\nz --- FAILED\n");
}

// The timeout notice is written right after the three pending dots, with no line break. The column
// still counts those three, so 84 more dots fill the line to 87. The 85th dot starts the next
// line. The expected text holds no colour codes, because this Screen is built without the ANSI
// description.
TEST(TerseReport, TimeoutBetweenPendingCharactersKeepsTheColumn) {
  Screen screen;
  TerseReportFormatter f(screen.out, true);
  RunState state;
  ASSERT_TRUE(f.on_run_start(100, std::nullopt).ok());
  for (int i = 0; i < 3; ++i) report(f, state, test_named("t"), TestOutcome::ok());
  ASSERT_TRUE(f.on_test_timeout(test_named("slow")).ok());
  for (int i = 0; i < 85; ++i) report(f, state, test_named("t"), TestOutcome::ok());
  EXPECT_EQ(screen.text(), "\nrunning 100 tests\n...test slow has been running for over 60 seconds\n" +
                               std::string(84, '.') + " 87/100\n.");
}

// The failures section is printed with both headers but with no output block and no name under
// them. The summary has no "finished in" part here, where exec_time is left unset.
TEST(TerseReport, OnlyTimeLimitFailuresListNoNames) {
  Screen screen;
  TerseReportFormatter f(screen.out, false);
  RunState state;
  ASSERT_TRUE(f.on_run_start(1, std::nullopt).ok());
  report(f, state, test_named("slow"), TestOutcome::time_limit_exceeded());
  IoResult<bool> finished = f.on_run_finish(state);
  ASSERT_TRUE(finished.ok());
  EXPECT_FALSE(finished.value());
  EXPECT_EQ(screen.text(),
            "\nrunning 1 test\nslow --- FAILED\n\nfailures:\n\nfailures:\n"
            "\ntest result: FAILED. 0 passed; 1 failed; 0 ignored; 0 measured; 0 filtered out\n\n");
}

// The ignore message is appended after the summary only when exactly one test was announced and
// that test has a reason. A reason is dropped when the total is 2, and nothing is added when no
// reason is set.
TEST(TerseReport, SingleIgnoredTestNamesItsReason) {
  TestDescriptor no_reason = test_named("plain");
  no_reason.ignore = true;
  // Each case pairs the announced total and the ignored test with the text expected after the
  // summary.
  const struct {
    std::size_t total;
    TestDescriptor desc;
    std::string tail;
  } cases[] = {
      {1, ignored_test("only"), std::string("test: only, ignore_message: ") + kReason + "\n\n"},
      {1, no_reason, ""},              // no reason to show
      {2, ignored_test("only"), ""},   // more than one test announced
  };
  // Each case builds a fresh screen, formatter and state, so no output or count carries over
  // between cases.
  for (const auto& c : cases) {
    Screen screen;
    TerseReportFormatter f(screen.out, false);
    RunState state;
    ASSERT_TRUE(f.on_run_start(c.total, std::nullopt).ok());
    report(f, state, c.desc, TestOutcome::ignored());
    state.exec_time = 10ms;
    ASSERT_TRUE(f.on_run_finish(state).ok());
    // The total decides between "test" and "tests". The ignored result is a lone "i" that is ended
    // by the summary's leading newline.
    EXPECT_EQ(screen.text(), "\nrunning " + std::to_string(c.total) + (c.total == 1 ? " test" : " tests") +
                                 "\ni\ntest result: ok. 0 passed; 0 failed; 1 ignored; 0 measured; 0 filtered out; "
                                 "finished in 0.01s\n\n" +
                                 c.tail);
  }
}

// A 5-second pass shows no duration, and an ignored test shows no reason, while the run is under
// way. Two of five results leave the line unfilled, so no counter is printed.
TEST(TerseReport, ResultsCarryNoDurationOrReason) {
  Screen screen(ansi_description());
  TerseReportFormatter f(screen.out, false);
  RunState state;
  ASSERT_TRUE(f.on_run_start(5, std::nullopt).ok());
  report(f, state, test_named("a"), TestOutcome::ok(), "", 5s);
  report(f, state, ignored_test("b"), TestOutcome::ignored());
  EXPECT_EQ(screen.text(), "\nrunning 5 tests\n" + kGreen + "." + kReset + kYellow + "i" + kReset);
}

// A bench result writes its own line, with the ns/iter value grouped by commas, the spread and the
// throughput. It leaves no pending mark, so f's failure line follows it directly with no counter.
TEST(TerseReport, BenchLeavesTheCountersAlone) {
  Screen screen;
  TerseReportFormatter f(screen.out, true);
  RunState state;
  ASSERT_TRUE(f.on_run_start(2, std::nullopt).ok());
  report(f, state, test_named("b"), TestOutcome::bench_result({1000, 10, 0, 250}));
  report(f, state, test_named("f"), TestOutcome::failed());
  EXPECT_EQ(screen.text(), "\nrunning 2 tests\ntest b ... bench:          1,000 ns/iter (+/- 10) = 250 MB/s\n"
                           "f --- FAILED\n");
}

// A failed try is a line of its own, ending the pending progress first,
// and so is the result of a test that took several tries.
TEST(TerseReport, RetriedExample) {
  // on_run_finish gives false because "broken" still failed on its third try.
  Screen screen;
  TerseReportFormatter f(screen.out, false);
  RunState state;
  run_retried_example(f, state);
  IoResult<bool> finished = f.on_run_finish(state);
  ASSERT_TRUE(finished.ok());
  EXPECT_FALSE(finished.value());
  EXPECT_EQ(screen.text(),
            "\nrunning 3 tests\n"
            "flaky --- FAILED (try 1), retrying\n"
            "flaky --- FAILED (try 2), retrying\n"
            "flaky --- ok (flaky: passed on try 3)\n"
            ". 2/3\n"
            "broken --- FAILED (try 1), retrying\n"
            "broken --- FAILED (try 2), retrying\n"
            "broken --- FAILED (try 3)\n" +
                retried_example_end());
}

// Several workers: a pass of another test pending on the progress line is
// ended before the line of a result after tries too.
TEST(TerseReport, ResultAfterTriesEndsThePendingProgress) {
  // u's dot is pending when t's final try arrives, so the dot line is closed with " 1/3" before
  // t's line. Only u has been counted at that point; v's dot is then left pending.
  Screen screen;
  TerseReportFormatter f(screen.out, true);
  RunState state;
  state.retries = true;
  ASSERT_TRUE(f.on_run_start(3, std::nullopt).ok());
  const TestDescriptor t = test_named("t");
  ASSERT_TRUE(f.on_test_start(t).ok());
  report_retried(f, state, t, on_try(TestOutcome::failed(), 1));
  report(f, state, test_named("u"), TestOutcome::ok());
  report_result(f, state, t, on_try(TestOutcome::failed(), 2));
  report(f, state, test_named("v"), TestOutcome::ok());
  EXPECT_EQ(screen.text(), "\nrunning 3 tests\nt --- FAILED (try 1), retrying\n. 1/3\nt --- FAILED (try 2)\n.");
}

// Only the status word of a try line is coloured: red FAILED for a try that will be retried, and
// green ok for the flaky pass.
TEST(TerseReport, TryLinesColoured) {
  Screen screen(ansi_description());
  TerseReportFormatter f(screen.out, true);
  RunState state;
  state.retries = true;
  ASSERT_TRUE(f.on_run_start(2, std::nullopt).ok());
  const TestDescriptor t = test_named("t");
  ASSERT_TRUE(f.on_test_start(t).ok());
  report_retried(f, state, t, on_try(TestOutcome::failed(), 1));
  report_result(f, state, t, flaky_pass(2));
  report(f, state, test_named("u"), TestOutcome::ok());
  EXPECT_EQ(screen.text(), "\nrunning 2 tests\nt --- " + kRed + "FAILED" + kReset + " (try 1), retrying\nt --- " +
                               kGreen + "ok" + kReset + " (flaky: passed on try 2)\n" + kGreen + "." + kReset);
}

// QEL_TEST_FLAKY=fail's result; a run that passed with a failed try shows
// the section and the flaky line.
TEST(TerseReport, FlakyResultsAndTheirSections) {
  // Both kinds of flaky pass print the same try lines except for the status word. The run's result
  // is true only when the flaky pass is not counted as a failure.
  for (const bool counted_failed : {false, true}) {
    Screen screen;
    TerseReportFormatter f(screen.out, false);
    RunState state;
    // "t2\n" is the output passed along with the final try.
    run_one_retried(f, state, counted_failed ? flaky_pass_counted_failed(2) : flaky_pass(2, "1"), "t2\n");
    IoResult<bool> finished = f.on_run_finish(state);
    ASSERT_TRUE(finished.ok());
    EXPECT_EQ(finished.value(), !counted_failed);
    EXPECT_EQ(screen.text(), std::string("\nrunning 1 test\nt --- FAILED (try 1), retrying\nt --- ") +
                                 (counted_failed ? "FAILED" : "ok") + " (flaky: passed on try 2)\n" +
                                 one_retried_end(counted_failed));
  }
}

// Time-limit failures have no section here, with retries as without, but
// their tries that ran again do.
TEST(TerseReport, TimeLimitFailureAfterRetries) {
  // Only the first try's output "s1" appears in the failures section, labelled with its try. The
  // final time-limit try adds its name to the list but no output block. With retries on, a "flaky:
  // 0 tests" line follows the summary.
  Screen screen;
  TerseReportFormatter f(screen.out, false);
  RunState state;
  state.retries = true;
  ASSERT_TRUE(f.on_run_start(1, std::nullopt).ok());
  const TestDescriptor slow = test_named("slow");
  ASSERT_TRUE(f.on_test_start(slow).ok());
  report_retried(f, state, slow, on_try(TestOutcome::time_limit_exceeded(), 1), "s1\n");
  report_result(f, state, slow, on_try(TestOutcome::time_limit_exceeded(), 2), "s2\n");
  ASSERT_TRUE(f.on_run_finish(state).ok());
  EXPECT_EQ(screen.text(),
            "\nrunning 1 test\nslow --- FAILED (try 1), retrying\nslow --- FAILED (try 2)\n"
            "\nfailures:\n\n---- slow stdout (try 1) ----\ns1\n\n\nfailures:\n    slow\n"
            "\ntest result: FAILED. 0 passed; 1 failed; 0 ignored; 0 measured; 0 filtered out\n\n"
            "flaky: 0 tests\n\n");
}

// Discovery prints one "name: kind" line per test, and on_discovery_finish adds nothing for the
// counts {1, 0, 0}.
TEST(TerseReport, ListingHasNoSummary) {
  Screen screen;
  TerseReportFormatter f(screen.out, false);
  ASSERT_TRUE(f.on_discovery_start().ok());
  ASSERT_TRUE(f.on_test_discovered(test_named("one"), "test").ok());
  ASSERT_TRUE(f.on_discovery_finish({1, 0, 0}).ok());
  EXPECT_EQ(screen.text(), "one: test\n");
}

}  // namespace
}  // namespace runner
