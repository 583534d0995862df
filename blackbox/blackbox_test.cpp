// blackbox_test.cpp - black-box tests of the built executables: the suite itself, and a small
// fixture catalogue for what the suite cannot show (overflows, printing
// tests, a failure that cannot unwind). Output is compared byte for byte
// after thread ids and elapsed times are normalised.
#include <gtest/gtest.h>

#include <csignal>
#include <regex>

#include "blackbox/process.h"

namespace blackbox {
namespace {

const std::string kSuite = QEL_SUITE_EXE;
const std::string kFixture = QEL_FIXTURE_EXE;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;  // the sanitizers own SIGSEGV
#else
constexpr bool kSanitized = false;
#endif

std::string io_error_line(const std::string& debug) {
  return "error: io error when listing tests: " + debug + "\n";
}

TEST(Suite, DefaultRunReportsTheSixTestsAsIgnored) {
  Finished f = run(kSuite, {});
  EXPECT_TRUE(f.exited_with(0)) << f.wait_status;
  EXPECT_EQ(normalise(f.out), golden("default_run.txt"));
  EXPECT_EQ(f.err, "");
}

TEST(Suite, ListsTheSixTests) {
  Finished f = run(kSuite, {"--list"});
  EXPECT_TRUE(f.exited_with(0));
  EXPECT_EQ(f.out, golden("list.txt"));
  EXPECT_EQ(f.err, "");
}

TEST(Suite, RoadOfOneRequest) {
  struct Row {
    const char* runner_exit;
    int status;
    const char* golden;
  } rows[] = {{"0", 0, "one_request_passes.txt"}, {"2", 101, "one_request_fails.txt"}};
  for (const Row& row : rows) {
    Finished f = run(kSuite, {"--ignored", "--test-threads", "1",
                              "generated_host_exchange_graph_runs_end_to_end"},
                     {{"QEL_STANDIN_EXIT", row.runner_exit}});
    EXPECT_TRUE(f.exited_with(row.status)) << row.runner_exit;
    EXPECT_EQ(normalise(f.out), golden(row.golden));
  }
}

TEST(Suite, RunnerDirectoryFromTheSetting) {
  const std::vector<std::string> args = {"--ignored", "--exact", "generated_host_exchange_graph_runs_end_to_end"};
  // This build's runners, named with a trailing slash.
  Finished own = run(kSuite, args, {{"QEL_RUNNER_DIR", std::string(SUITE_BUILD_RUNNER_DIR_FOR_TEST) + "/"}});
  EXPECT_TRUE(own.exited_with(0)) << own.wait_status << own.err;
  EXPECT_TRUE(own.err.starts_with("qel-host-e2e: ")) << own.err;

  // No runner there: one warning naming the path, then the specified failure.
  Finished none = run(kSuite, args, {{"QEL_RUNNER_DIR", "/nonexistent-qel-runners"}});
  EXPECT_TRUE(none.exited_with(101)) << none.wait_status;
  EXPECT_EQ(none.err,
            "warning: no runner at /nonexistent-qel-runners/qel-host-e2e; QEL_RUNNER_DIR names the directory "
            "that holds the runners\n");
  EXPECT_NE(none.out.find("launch K310 host exchange test runner: Os { code: 2, kind: NotFound, message: "
                          "\"No such file or directory\" }\n"),
            std::string::npos)
      << none.out;
}

TEST(Suite, MalformedRunnerDirectoryOrLockRunsNothing) {
  for (const std::string name : {"QEL_RUNNER_DIR", "QEL_K310_LOCK"}) {
    for (const std::string value : {"", "target/debug"}) {
      Finished f = run(kSuite, {"--ignored"}, {{name, value}});
      EXPECT_TRUE(f.exited_with(101)) << value << ": " << f.wait_status;
      EXPECT_EQ(f.out, "") << value;
      EXPECT_TRUE(std::regex_match(normalise(f.err),
                                   std::regex("\nthread 'main' \\(\\{tid\\}\\) panicked at tests/launch\\.cpp:\\d+:\\d+:\n" +
                                              name + " is `" + value + "`, should be an absolute path\\.\n"
                                              "note: run with `QEL_BACKTRACE=1` environment variable to display a "
                                              "backtrace\n")))
          << f.err;
    }
  }
}

TEST(Suite, ClosedStandardOutputStillGivesARun) {
  Finished f = run(kSuite, {}, {}, Stdout::Closed);
  EXPECT_TRUE(f.exited_with(0)) << f.wait_status;
  EXPECT_EQ(f.err, "");

  // The report goes nowhere, but the exit status still tells of the failure.
  Finished g = run(kFixture, {"--exact", "prints_and_fails"}, {}, Stdout::Closed);
  EXPECT_TRUE(g.exited_with(101)) << g.wait_status;
  EXPECT_EQ(g.err, "");
}

TEST(Suite, PipeClosedByTheReaderEndsWithAnIoError) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"--list"}}) {
    Finished f = run(kSuite, args, {}, Stdout::BrokenPipe);
    EXPECT_TRUE(f.exited_with(101)) << f.wait_status;
    EXPECT_EQ(f.err,
              io_error_line(R"(Os { code: 32, kind: BrokenPipe, message: "Broken pipe" })"));
  }
}

TEST(Suite, UnwritableLogFileRunsNothing) {
  Finished f = run(kSuite, {"--logfile", "/nonexistent-qel-dir/log.txt", "--ignored"});
  EXPECT_TRUE(f.exited_with(101));
  EXPECT_EQ(f.out, "");
  EXPECT_EQ(f.err, "warning: `--logfile` is deprecated" +
                       io_error_line(R"(Os { code: 2, kind: NotFound, message: "No such file or directory" })"));
}

TEST(Suite, BadArguments) {
  Finished f = run(kSuite, {"--bogus"});
  EXPECT_TRUE(f.exited_with(101));
  EXPECT_EQ(f.err, "error: Unrecognized option: 'bogus'\n");

  Finished g = run(kSuite, {"--list", "abc\xff"});
  EXPECT_TRUE(g.exited_with(101));
  EXPECT_EQ(g.out, "");
  EXPECT_EQ(normalise(g.err).rfind("\nthread 'main' ({tid}) panicked at ", 0), 0u) << g.err;
  EXPECT_NE(g.err.find("\nprocess argument is not valid UTF-8: \"abc\\xff\"\n"), std::string::npos)
      << g.err;
}

TEST(Fixture, StackOverflowIsReportedAndAborts) {
  if (kSanitized) GTEST_SKIP() << "sanitizer builds handle SIGSEGV themselves";
  struct Row {
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;
    const char* thread;
  } rows[] = {
      {{"--exact", "overflows"}, {}, "overflows"},
      {{"--exact", "helper_thread_overflows"}, {}, "<unknown>"},
      {{}, {{"FIXTURE_OVERFLOW_MAIN", "1"}}, "main"},
  };
  for (const Row& row : rows) {
    Finished f = run(kFixture, row.args, row.env);
    EXPECT_TRUE(f.killed_by(SIGABRT)) << row.thread << ": " << f.wait_status;
    EXPECT_NE(normalise(f.err).find(std::string("\nthread '") + row.thread +
                                    "' ({tid}) has overflowed its stack\n"
                                    "fatal runtime error: stack overflow, aborting\n"),
              std::string::npos)
        << row.thread << ": " << f.err;
  }
}

TEST(Fixture, AQueuedFaultInTheGuardBandIsNoOverflow) {
  if (kSanitized) GTEST_SKIP() << "sanitizer builds handle SIGSEGV themselves";
  Finished f = run(kFixture, {"--exact", "queued_fault_in_guard_band"});
  EXPECT_TRUE(f.killed_by(SIGSEGV)) << f.wait_status;
  EXPECT_EQ(f.err.find("overflowed"), std::string::npos) << f.err;
}

TEST(Fixture, PrintingTestWithCaptureOnAndOff) {
  const std::string report =
      "\nthread 'prints_and_fails' ({tid}) panicked at blackbox/fixture_catalogue.cpp:42:3:\n"
      "the printing test failed\n"
      "note: run with `QEL_BACKTRACE=1` environment variable to display a backtrace\n";
  const std::string summary =
      "\ntest result: FAILED. 0 passed; 1 failed; 0 ignored; 0 measured; 6 filtered out; "
      "finished in {time}s\n\n";

  Finished on = run(kFixture, {"--exact", "prints_and_fails", "--test-threads", "1"});
  EXPECT_TRUE(on.exited_with(101));
  EXPECT_EQ(normalise(on.out),
            "\nrunning 1 test\ntest prints_and_fails ... FAILED\n\nfailures:\n\n"
            "---- prints_and_fails stdout ----\nline from the test\nline from its helper\n" +
                report + "\n\nfailures:\n    prints_and_fails\n" + summary);
  EXPECT_EQ(on.err, "");

  Finished off = run(kFixture, {"--exact", "prints_and_fails", "--test-threads", "1", "--no-capture"});
  EXPECT_TRUE(off.exited_with(101));
  EXPECT_EQ(normalise(off.out),
            "\nrunning 1 test\ntest prints_and_fails ... line from the test\nFAILED\n\n"
            "failures:\n\nfailures:\n    prints_and_fails\n" + summary);
  EXPECT_EQ(normalise(off.err), "line from its helper\n" + report);
}

TEST(Fixture, FailureThatCannotUnwindFlushesTheCaptureBeforeAborting) {
  Finished f = run(kFixture, {"--exact", "terminates", "--test-threads", "1"});
  EXPECT_TRUE(f.killed_by(SIGABRT)) << f.wait_status;
  EXPECT_EQ(f.out, "\nrunning 1 test\ntest terminates ... captured before the abort\n");
  EXPECT_NE(f.err.find("exception escaped where it cannot unwind: cannot unwind\n"), std::string::npos)
      << f.err;

  // A failure stop's own report goes to standard error, after the output.
  Finished g = run(kFixture, {"--exact", "stop_cannot_unwind", "--test-threads", "1"});
  EXPECT_TRUE(g.killed_by(SIGABRT)) << g.wait_status;
  EXPECT_EQ(g.out, "\nrunning 1 test\ntest stop_cannot_unwind ... printed before the stop\n");
  EXPECT_EQ(normalise(g.err),
            "\nthread 'stop_cannot_unwind' ({tid}) panicked at blackbox/fixture_catalogue.cpp:60:3:\n"
            "stopped where it cannot unwind\n"
            "note: run with `QEL_BACKTRACE=1` environment variable to display a backtrace\n");
}

}  // namespace
}  // namespace blackbox
