// pretty_test.cpp - the pretty report, byte for byte.
#include "runner/report/pretty.h"

#include <gtest/gtest.h>

#include "runner/report/console_test_support.h"

namespace runner {
namespace {

using namespace std::chrono_literals;
using namespace testing_support;  // the console fixtures

const std::string kWorkedExampleStart = std::string("\nrunning 2 tests\ntest A ... ignored, ") + kReason +
                                        "\ntest B ... FAILED\n";

TEST(PrettyReport, WorkedExampleSingleAndMultithreaded) {
  for (bool multithreaded : {false, true}) {
    Screen screen;
    PrettyReportFormatter f(screen.out, multithreaded, std::nullopt);
    RunState state;
    run_worked_example(f, state);
    IoResult<bool> finished = f.on_run_finish(state);
    ASSERT_TRUE(finished.ok());
    EXPECT_FALSE(finished.value());
    EXPECT_EQ(screen.text(), kWorkedExampleStart + worked_example_end()) << multithreaded;
  }
}

TEST(PrettyReport, WorkedExampleColouredOnATerminal) {
  Screen screen(ansi_description());
  PrettyReportFormatter f(screen.out, false, std::nullopt);
  RunState state;
  run_worked_example(f, state);
  ASSERT_TRUE(f.on_run_finish(state).ok());
  EXPECT_EQ(screen.text(), "\nrunning 2 tests\ntest A ... " + kYellow + "ignored, " + kReason + kReset +
                               "\ntest B ... " + kRed + "FAILED" + kReset + "\n" +
                               worked_example_end(kRed, kReset));
}

// Without colour the driver hands the report a plain sink.
TEST(PrettyReport, PlainSinkWritesNoEscapes) {
  Screen screen;
  PrettyReportFormatter f(screen.out, false, std::nullopt);
  RunState state;
  run_worked_example(f, state);
  ASSERT_TRUE(f.on_run_finish(state).ok());
  EXPECT_EQ(screen.text(), kWorkedExampleStart + worked_example_end());
}

TEST(PrettyReport, SingleThreadedPrefixPrecedesTheTestsOwnOutput) {
  Screen screen;
  PrettyReportFormatter f(screen.out, false, std::nullopt);
  ASSERT_TRUE(f.on_test_start(test_named("t")).ok());
  ASSERT_TRUE(screen.sink.write("runner says hi\n").ok());  // uncaptured output of the test
  ASSERT_TRUE(f.on_test_result(test_named("t"), TestOutcome::ok(), std::nullopt, "", RunState{}).ok());
  EXPECT_EQ(screen.text(), "test t ... runner says hi\nok\n");
}

TEST(PrettyReport, MultithreadedTimeoutStandsOnItsOwnLine) {
  Screen screen;
  PrettyReportFormatter f(screen.out, true, std::nullopt);
  ASSERT_TRUE(f.on_test_start(test_named("slow")).ok());
  ASSERT_TRUE(f.on_test_timeout(test_named("slow")).ok());
  ASSERT_TRUE(f.on_test_result(test_named("slow"), TestOutcome::ok(), std::nullopt, "", RunState{}).ok());
  EXPECT_EQ(screen.text(), "test slow has been running for over 60 seconds\ntest slow ... ok\n");
}

TEST(PrettyReport, ResultWords) {
  TestDescriptor unlabelled_ignore = test_named("t");
  unlabelled_ignore.ignore = true;
  const struct {
    TestDescriptor desc;
    TestOutcome outcome;
    std::string expected;
  } cases[] = {
      {test_named("t"), TestOutcome::ok(), "test t ... " + kGreen + "ok" + kReset + "\n"},
      {test_named("t"), TestOutcome::failed_with_message("boom"), "test t ... " + kRed + "FAILED" + kReset + "\n"},
      {test_named("t"), TestOutcome::time_limit_exceeded(),
       "test t ... " + kRed + "FAILED (time limit exceeded)" + kReset + "\n"},
      // no reason: the bare word
      {unlabelled_ignore, TestOutcome::ignored(), "test t ... " + kYellow + "ignored" + kReset + "\n"},
      {test_named("t"), TestOutcome::bench_result({1234567, 89, 0, 0}),
       "test t ... " + kCyan + "bench" + kReset + ":      1,234,567 ns/iter (+/- 89)\n"},
  };
  for (const auto& c : cases) {
    Screen screen(ansi_description());
    PrettyReportFormatter f(screen.out, true, std::nullopt);
    ASSERT_TRUE(f.on_test_result(c.desc, c.outcome, std::nullopt, "", RunState{}).ok());
    EXPECT_EQ(screen.text(), c.expected);
  }
}

TEST(PrettyReport, ModeLabelsInThePrefix) {
  TestDescriptor should_panic = test_named("p");
  should_panic.expect_failure = ExpectFailure::yes_with_text("oops");
  TestDescriptor ignored_should_panic = should_panic;  // an ignored test shows no label
  ignored_should_panic.ignore = true;
  TestDescriptor compile_fail = test_named("c");
  compile_fail.compile_fail = true;
  compile_fail.no_run = true;
  TestDescriptor no_run = test_named("n");
  no_run.no_run = true;
  const struct {
    TestDescriptor desc;
    std::string expected;
  } cases[] = {
      {should_panic, "test p - should panic ... "},
      {ignored_should_panic, "test p ... "},
      {compile_fail, "test c - compile fail ... "},
      {no_run, "test n - compile ... "},
  };
  for (const auto& c : cases) {
    Screen screen;
    PrettyReportFormatter f(screen.out, false, std::nullopt);
    ASSERT_TRUE(f.on_test_start(c.desc).ok());
    EXPECT_EQ(screen.text(), c.expected);
  }
}

TEST(PrettyReport, DurationColourAtTheLimits) {
  TimeOptions custom;
  custom.integration_limits = {2000ms, 3000ms};
  const struct {
    TestKind kind;
    Duration took;
    std::string color;  // empty: not coloured
    std::string text;
    std::optional<TimeOptions> options = TimeOptions{};
  } cases[] = {
      {TestKind::Integration, 499'999'999ns, "", " <0.500s>"},  // rounds up, still under warn
      {TestKind::Integration, 500ms, kYellow, " <0.500s>"},
      {TestKind::Integration, 999'999'999ns, kYellow, " <1.000s>"},
      {TestKind::Integration, 1000ms, kRed, " <1.000s>"},
      {TestKind::Integration, 1204ms, kRed, " <1.204s>"},
      {TestKind::Doc, 500ms, kYellow, " <0.500s>"},
      {TestKind::Unit, 50ms, kYellow, " <0.050s>"},
      {TestKind::Unit, 100ms, kRed, " <0.100s>"},
      {TestKind::Unknown, 59'999ms, "", " <59.999s>"},
      {TestKind::Unknown, 60s, kYellow, " <60.000s>"},
      {TestKind::Unknown, 120s, kRed, " <120.000s>"},
      {TestKind::Integration, 1204ms, "", " <1.204s>", custom},
      {TestKind::Integration, 2s, kYellow, " <2.000s>", custom},
      {TestKind::Integration, 250ms, "", "", std::nullopt},  // no time options: no duration
  };
  for (const auto& c : cases) {
    Screen screen(ansi_description());
    PrettyReportFormatter f(screen.out, true, c.options);
    TestDescriptor desc = test_named("t");
    desc.kind = c.kind;
    ASSERT_TRUE(f.on_test_result(desc, TestOutcome::ok(), c.took, "", RunState{}).ok());
    const std::string duration = c.color.empty() ? c.text : c.color + c.text + kReset;
    EXPECT_EQ(screen.text(), "test t ... " + kGreen + "ok" + kReset + duration + "\n") << c.took.count();
  }
}

TEST(PrettyReport, DurationIsPlainWithoutColour) {
  Screen screen;
  PrettyReportFormatter f(screen.out, false, TimeOptions{});
  ASSERT_TRUE(f.on_test_result(test_named("t"), TestOutcome::ok(), 1204ms, "", RunState{}).ok());
  EXPECT_EQ(screen.text(), "ok <1.204s>\n");
}

TEST(PrettyReport, SuiteRunWithEverythingIgnored) {
  Screen screen;
  PrettyReportFormatter f(screen.out, false, std::nullopt);
  RunState state;
  ASSERT_TRUE(f.on_run_start(6, 42).ok());
  std::string expected = "\nrunning 6 tests (shuffle seed: 42)\n";
  for (char c = 'a'; c < 'g'; ++c) {
    std::string name = std::string(1, c) + "_end_to_end";
    report(f, state, ignored_test(name), TestOutcome::ignored());
    expected += "test " + name + " ... ignored, " + kReason + "\n";
  }
  state.exec_time = 1234ms;
  IoResult<bool> finished = f.on_run_finish(state);
  ASSERT_TRUE(finished.ok());
  EXPECT_TRUE(finished.value());
  EXPECT_EQ(screen.text(), expected +
                               "\ntest result: ok. 0 passed; 0 failed; 6 ignored; 0 measured; 0 filtered out; "
                               "finished in 1.23s\n\n");
}

TEST(PrettyReport, RunStartNoun) {
  const struct {
    std::size_t count;
    std::string expected;
  } cases[] = {{0, "\nrunning 0 tests\n"}, {1, "\nrunning 1 test\n"}, {2, "\nrunning 2 tests\n"}};
  for (const auto& c : cases) {
    Screen screen;
    PrettyReportFormatter f(screen.out, false, std::nullopt);
    ASSERT_TRUE(f.on_run_start(c.count, std::nullopt).ok());
    EXPECT_EQ(screen.text(), c.expected);
  }
}

TEST(PrettyReport, EmptyRunWithEverythingFilteredOut) {
  Screen screen;
  PrettyReportFormatter f(screen.out, false, std::nullopt);
  RunState state;
  state.filtered_out = 6;
  state.exec_time = 0ns;
  ASSERT_TRUE(f.on_run_start(0, std::nullopt).ok());
  IoResult<bool> finished = f.on_run_finish(state);
  ASSERT_TRUE(finished.ok());
  EXPECT_TRUE(finished.value());
  EXPECT_EQ(screen.text(),
            "\nrunning 0 tests\n\ntest result: ok. 0 passed; 0 failed; 0 ignored; 0 measured; 6 filtered out; "
            "finished in 0.00s\n\n");
}

TEST(PrettyReport, SuccessesSectionWithoutPassedTests) {
  Screen screen;
  PrettyReportFormatter f(screen.out, false, std::nullopt);
  RunState state;
  state.display_output = true;
  state.ignored = 1;
  state.ignores.emplace_back(ignored_test("a"), "");
  ASSERT_TRUE(f.on_run_finish(state).ok());
  EXPECT_EQ(screen.text(),
            "\nsuccesses:\n\nsuccesses:\n"
            "\ntest result: ok. 0 passed; 0 failed; 1 ignored; 0 measured; 0 filtered out\n\n");
}

TEST(PrettyReport, FailureSectionsSortedWithTimeLimitSection) {
  Screen screen;
  PrettyReportFormatter f(screen.out, true, TimeOptions{});
  RunState state;
  state.display_output = true;
  state.passed = 1;
  state.successes.emplace_back(test_named("ok_one"), "fine\n");
  state.failed = 3;
  // In report order; the names below the second title come sorted by bytes.
  state.failures.emplace_back(test_named("b"), "");
  state.failures.emplace_back(test_named("a"), "bad \xff\xfe bytes\n", "boom");
  state.failures.emplace_back(test_named("Z"), "");
  state.time_failures.emplace_back(test_named("slow"), "");
  state.exec_time = 2s;
  IoResult<bool> finished = f.on_run_finish(state);
  ASSERT_TRUE(finished.ok());
  EXPECT_FALSE(finished.value());
  EXPECT_EQ(screen.text(),
            "\nsuccesses:\n\n---- ok_one stdout ----\nfine\n\n\nsuccesses:\n    ok_one\n"
            "\nfailures:\n\n---- a stdout ----\nbad \xEF\xBF\xBD\xEF\xBF\xBD bytes\nnote: boom\n"
            "\nfailures:\n    Z\n    a\n    b\n"
            "\nfailures (time limit exceeded):\n\nfailures (time limit exceeded):\n    slow\n"
            "\ntest result: FAILED. 1 passed; 3 failed; 0 ignored; 0 measured; 0 filtered out; "
            "finished in 2.00s\n\n");
}

// A failure section appears only when it has entries; with time-limit
// failures alone there is no "failures" section.
TEST(PrettyReport, FailureSectionsOnlyWithEntries) {
  const struct {
    bool plain_failure;
    bool time_failure;
    std::string sections;
  } cases[] = {
      {false, true, "\nfailures (time limit exceeded):\n\nfailures (time limit exceeded):\n    slow\n"},
      {true, false, "\nfailures:\n\nfailures:\n    bad\n"},
  };
  for (const auto& c : cases) {
    Screen screen;
    PrettyReportFormatter f(screen.out, false, std::nullopt);
    RunState state;
    if (c.plain_failure) state.failures.emplace_back(test_named("bad"), "");
    if (c.time_failure) state.time_failures.emplace_back(test_named("slow"), "");
    state.failed = 1;
    IoResult<bool> finished = f.on_run_finish(state);
    ASSERT_TRUE(finished.ok());
    EXPECT_FALSE(finished.value());
    EXPECT_EQ(screen.text(), c.sections +
                                 "\ntest result: FAILED. 0 passed; 1 failed; 0 ignored; 0 measured; 0 filtered out\n\n");
  }
}

// One worker: the failed try ends the line the test's start opened and
// opens the next try's. Several: each line has its own prefix, so the text
// of these calls in this order is the same.
TEST(PrettyReport, RetriedExampleSingleAndMultithreaded) {
  for (bool multithreaded : {false, true}) {
    Screen screen;
    PrettyReportFormatter f(screen.out, multithreaded, std::nullopt);
    RunState state;
    run_retried_example(f, state);
    IoResult<bool> finished = f.on_run_finish(state);
    ASSERT_TRUE(finished.ok());
    EXPECT_FALSE(finished.value());
    EXPECT_EQ(screen.text(),
              "\nrunning 3 tests\n"
              "test flaky ... FAILED (try 1), retrying\n"
              "test flaky ... FAILED (try 2), retrying\n"
              "test flaky ... ok (flaky: passed on try 3)\n"
              "test steady ... ok\n"
              "test broken ... FAILED (try 1), retrying\n"
              "test broken ... FAILED (try 2), retrying\n"
              "test broken ... FAILED (try 3)\n" +
                  retried_example_end())
        << multithreaded;
  }
}

// Several workers: tries and results of tests running at once interleave,
// each line naming its test; the failures section still groups the tries by
// test, in name order, each name once.
TEST(PrettyReport, MultithreadedTriesInterleaveAndTheSectionGroupsThem) {
  Screen screen;
  PrettyReportFormatter f(screen.out, true, std::nullopt);
  RunState state;
  state.retries = true;
  const TestDescriptor b = test_named("b");
  const TestDescriptor a = test_named("a");
  ASSERT_TRUE(f.on_test_start(b).ok());
  ASSERT_TRUE(f.on_test_start(a).ok());
  report_retried(f, state, b, on_try(TestOutcome::failed(), 1), "b1\n");
  report_retried(f, state, a, on_try(TestOutcome::failed(), 1), "a1\n");
  report_retried(f, state, b, on_try(TestOutcome::time_limit_exceeded(), 2), "b2\n");
  report_result(f, state, a, on_try(TestOutcome::failed(), 2), "a2\n");
  report_result(f, state, b, flaky_pass(3));
  IoResult<bool> finished = f.on_run_finish(state);
  ASSERT_TRUE(finished.ok());
  EXPECT_FALSE(finished.value());
  EXPECT_EQ(screen.text(),
            "test b ... FAILED (try 1), retrying\n"
            "test a ... FAILED (try 1), retrying\n"
            "test b ... FAILED (time limit exceeded) (try 2), retrying\n"
            "test a ... FAILED (try 2)\n"
            "test b ... ok (flaky: passed on try 3)\n"
            "\nfailures:\n"
            "\n---- a stdout (try 1) ----\na1\n"
            "\n---- a stdout (try 2) ----\na2\n"
            "\n---- b stdout (try 1) ----\nb1\n"
            "\n---- b stdout (try 2) ----\nb2\n\n"
            "\nfailures:\n    a\n    b (flaky)\n"
            "\ntest result: FAILED. 1 passed; 1 failed; 0 ignored; 0 measured; 0 filtered out\n\n"
            "flaky: 1 test: b (try 3)\n\n");
}

TEST(PrettyReport, TryWordsColouredAndTimed) {
  Screen screen(ansi_description());
  PrettyReportFormatter f(screen.out, false, TimeOptions{});
  RunState state;
  state.retries = true;
  const TestDescriptor t = test_named("t");
  ASSERT_TRUE(f.on_test_start(t).ok());
  report_retried(f, state, t, on_try(TestOutcome::failed(), 1), "", 250ms);
  report_result(f, state, t, flaky_pass(2), "", 100ms);
  EXPECT_EQ(screen.text(), "test t ... " + kRed + "FAILED" + kReset + " (try 1), retrying <0.250s>\ntest t ... " +
                               kGreen + "ok" + kReset + " (flaky: passed on try 2) <0.100s>\n");
}

// A run that passed still shows the failed tries, and the flaky line
// follows the result line. Under QEL_TEST_FLAKY=fail the pass after a
// failed try is a failure: its try is in the section with the note saying
// why, and it is not marked.
TEST(PrettyReport, FlakyResultsAndTheirSections) {
  for (const bool counted_failed : {false, true}) {
    Screen screen;
    PrettyReportFormatter f(screen.out, false, std::nullopt);
    RunState state;
    run_one_retried(f, state, counted_failed ? flaky_pass_counted_failed(2) : flaky_pass(2, "1"), "t2\n");
    IoResult<bool> finished = f.on_run_finish(state);
    ASSERT_TRUE(finished.ok());
    EXPECT_EQ(finished.value(), !counted_failed) << "a flaky pass is a pass";
    EXPECT_EQ(screen.text(), std::string("\nrunning 1 test\ntest t ... FAILED (try 1), retrying\ntest t ... ") +
                                 (counted_failed ? "FAILED" : "ok") + " (flaky: passed on try 2)\n" +
                                 one_retried_end(counted_failed));
  }
}

// With retries on, a run whose tests all passed at once reads as without
// them, but for the flaky line.
TEST(PrettyReport, RetriesOnWithoutAFailedTry) {
  for (const bool retries : {false, true}) {
    Screen screen;
    PrettyReportFormatter f(screen.out, false, std::nullopt);
    RunState state;
    state.retries = retries;
    report(f, state, test_named("t"), TestOutcome::ok(), "quiet\n");
    ASSERT_TRUE(f.on_run_finish(state).ok());
    EXPECT_EQ(screen.text(), std::string("test t ... ok\n"
                                         "\ntest result: ok. 1 passed; 0 failed; 0 ignored; 0 measured; 0 filtered "
                                         "out\n\n") +
                                 (retries ? "flaky: 0 tests\n\n" : ""))
        << retries;
  }
}

TEST(PrettyReport, Listing) {
  Screen screen;
  PrettyReportFormatter f(screen.out, false, std::nullopt);
  ASSERT_TRUE(f.on_discovery_start().ok());
  ASSERT_TRUE(f.on_test_discovered(test_named("one"), "test").ok());
  ASSERT_TRUE(f.on_test_discovered(test_named("two"), "benchmark").ok());
  ASSERT_TRUE(f.on_discovery_finish({1, 1, 0}).ok());
  EXPECT_EQ(screen.text(), "one: test\ntwo: benchmark\n\n1 test, 1 benchmark\n");

  Screen six;
  PrettyReportFormatter g(six.out, false, std::nullopt);
  ASSERT_TRUE(g.on_discovery_finish({6, 0, 6}).ok());
  EXPECT_EQ(six.text(), "\n6 tests, 0 benchmarks\n");
}

TEST(PrettyReport, EmptyListingHasOnlyTheSummary) {
  Screen screen;
  PrettyReportFormatter f(screen.out, false, std::nullopt);
  ASSERT_TRUE(f.on_discovery_start().ok());
  ASSERT_TRUE(f.on_discovery_finish({}).ok());
  EXPECT_EQ(screen.text(), "0 tests, 0 benchmarks\n");
}

}  // namespace
}  // namespace runner
