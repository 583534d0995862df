// rerun_test.cpp - black-box tests of QEL_TEST_RERUN: the suite's report files of a failed run read
// back, checked against what jq and xmllint find failed in them, an interrupted test, a file
// without failures, and files that cannot be read.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "blackbox/process.h"
#include "runner/report/peer_tool.h"
#include "runner/runtime/temp_dir_test_support.h"

namespace blackbox {
namespace {

using runner::testing_support::TempDir;
using Env = std::vector<std::pair<std::string, std::string>>;

// Path of the suite under test; every run below starts this executable with its own arguments and
// environment.
const std::string kSuite = QEL_SUITE_EXE;
const std::string kHost = "generated_host_exchange_graph_runs_end_to_end";
const std::string kRandomized = "randomized_exchange_graphs_run_end_to_end";

/// What a shell command prints, or a text that names it as failed.
std::string command_output(const std::string& command) {
  const auto run = runner::testing_support::run_peer(command, "");
  // When the peer cannot be run or exits nonzero, the marker text stands in for its output, so the
  // equality check that uses it fails and names the command instead of comparing against empty
  // output.
  return run && run->status == 0 ? run->output : "<" + command + " failed>";
}

/// The names a listing lists, one a line.
std::string listed_names(const std::string& listing) {
  std::string names;
  // Each name runs from the current position to the next ": test\n", and the scan resumes 7
  // characters later, past that marker; "a: test\nb: test\n\n1 test, 0 benchmarks\n" gives
  // "a\nb\n", because the summary holds no marker.
  for (std::size_t at = 0, end; (end = listing.find(": test\n", at)) != std::string::npos;) {
    names += listing.substr(at, end - at) + "\n";
    at = end + 7;
  }
  return names;
}

// One run of the six tests with the stand-ins, the seed sweep failing at its
// second seed: its JSON and JUnit report files.
struct FailedRun {
  // Declared before json and junit because their initializers call dir.file, and members are
  // initialized in declaration order.
  TempDir dir;
  std::string json = dir.file("run.json");
  std::string junit = dir.file("run.xml");
  FailedRun() {
    // Writes both report kinds from one run, so the two files describe the same failure.
    const Finished f = run(kSuite, {"--ignored", "--test-threads", "2"},
                           {{"QEL_TEST_REPORT", "json:" + json + ",junit:" + junit},
                            {"QEL_STANDIN_ONLY_SEED", "0x6a09e667f3bcc909"},
                            {"QEL_STANDIN_EXIT", "2"}});
    // A failed run is expected to exit 101; a different status is reported with the run's stderr,
    // but the files are still used.
    EXPECT_TRUE(f.exited_with(101)) << f.err;
  }
};

TEST(Rerun, TheFailedTestOfEitherReportFileRunsAgainWithinTheFilters) {
  const FailedRun failed;
  // The jq and xmllint cross-checks run only where the tool is present, and are skipped otherwise.
  if (runner::testing_support::peer_available("jq")) {
    EXPECT_EQ(command_output("jq -r 'select(.type == \"test\" and .event == \"failed\") | .name' " + failed.json),
              kRandomized + "\n");
  }
  if (runner::testing_support::peer_available("xmllint")) {
    EXPECT_EQ(command_output("xmllint --xpath '//testcase[failure or error]/@name' " + failed.junit),
              " name=\"" + kRandomized + "\"\n");
  }
  // Both report files must select the same single test, in a listing and in a run.
  for (const std::string& file : {failed.json, failed.junit}) {
    const Finished listed = run(kSuite, {"--list"}, {{"QEL_TEST_RERUN", file}});
    EXPECT_TRUE(listed.exited_with(0)) << listed.err;
    EXPECT_EQ(listed.out, kRandomized + ": test\n\n1 test, 0 benchmarks\n") << file;

    const Finished again = run(kSuite, {"--ignored"}, {{"QEL_TEST_RERUN", file}});
    EXPECT_TRUE(again.exited_with(0)) << again.err;
    // Of the six tests, the rerun selects one, so five count as filtered out; the duration is
    // compared as {time} after normalise.
    EXPECT_EQ(normalise(again.out), "\nrunning 1 test\ntest " + kRandomized +
                                        " ... ok\n\ntest result: ok. 1 passed; 0 failed; 0 ignored; 0 measured; "
                                        "5 filtered out; finished in {time}s\n\n")
        << file;

    // The "host" filter applies on top of the rerun selection, and the rerun test's name lacks
    // "host", so nothing is left; the run still exits 0, with a warning.
    const Finished filtered = run(kSuite, {"--ignored", "host"}, {{"QEL_TEST_RERUN", file}});
    EXPECT_TRUE(filtered.exited_with(0)) << filtered.err;
    EXPECT_EQ(filtered.err, "warning: no test selected: the filters, skip patterns and options leave none of the "
                            "6 tests\n");
    EXPECT_NE(filtered.out.find("\nrunning 0 tests\n"), std::string::npos) << filtered.out;
  }
}

// The file is read before the run's own report files are opened: a rerun
// may write its report over the file it reads, and the next one finds no
// failure there.
TEST(Rerun, ARerunWritingOverItsOwnFileLeavesNothingToRerun) {
  const FailedRun failed;
  // The rerun reads and writes the same JSON path.
  const Env rerun_in_place = {{"QEL_TEST_RERUN", failed.json}, {"QEL_TEST_REPORT", "json:" + failed.json}};
  const Finished again = run(kSuite, {"--ignored"}, rerun_in_place);
  EXPECT_TRUE(again.exited_with(0)) << again.err;
  EXPECT_NE(again.out.find("\nrunning 1 test\ntest " + kRandomized + " ... ok\n"), std::string::npos) << again.out;
  // The second run reads the report the first one wrote, where the test passed, so it selects
  // nothing.
  const Finished done = run(kSuite, {"--ignored"}, rerun_in_place);
  EXPECT_TRUE(done.exited_with(0)) << done.err;
  EXPECT_EQ(done.err, "warning: no test selected: QEL_TEST_RERUN's file `" + failed.json +
                          "` holds no failed or interrupted test\n");
}

TEST(Rerun, AStartedTestWithoutAResultRunsAgainAndAFileWithoutFailuresSelectsNothing) {
  TempDir dir;
  // kHost starts but never reports a result, as if the run was killed; kRandomized starts and then
  // finishes ok, with name written before event.
  const std::string killed = dir.write("killed.json",
                                       "{ \"type\": \"test\", \"event\": \"started\", \"name\": \"" + kHost + "\" }\n"
                                       "{ \"type\": \"test\", \"event\": \"started\", \"name\": \"" + kRandomized +
                                           "\" }\n"
                                           "{ \"type\": \"test\", \"name\": \"" + kRandomized +
                                           "\", \"event\": \"ok\", \"exec_time\": 0.5 }\n");
  const Finished listed = run(kSuite, {"--list"}, {{"QEL_TEST_RERUN", killed}});
  EXPECT_TRUE(listed.exited_with(0)) << listed.err;
  // Only the started test without a result is selected.
  EXPECT_EQ(listed_names(listed.out), kHost + "\n");

  const std::string passed = dir.file("passed.json");
  // ASSERT, since the rest of the test reads the report this run writes.
  const Finished ok = run(kSuite, {"--ignored", "--exact", kHost}, {{"QEL_TEST_REPORT", "json:" + passed}});
  ASSERT_TRUE(ok.exited_with(0)) << ok.err;
  const Finished nothing = run(kSuite, {"--ignored"}, {{"QEL_TEST_RERUN", passed}});
  EXPECT_TRUE(nothing.exited_with(0)) << nothing.err;
  EXPECT_EQ(nothing.err,
            "warning: no test selected: QEL_TEST_RERUN's file `" + passed + "` holds no failed or interrupted test\n");
  EXPECT_NE(nothing.out.find("\nrunning 0 tests\n"), std::string::npos) << nothing.out;
}

TEST(Rerun, AFileThatCannotBeReadStopsAListingAndARunBeforeAnyTest) {
  TempDir dir;
  // A truncated JUnit document, a path that does not exist, and a directory, each with the message
  // it must produce.
  const std::pair<std::string, std::string> bad[] = {
      {dir.write("torn.xml", "<testsuites><testcase name=\"" + kHost + "\"><failure/>"),
       "should be a JSON or JUnit report file of QEL_TEST_REPORT, but at line 1: the document ends inside "
       "<testcase>."},
      {dir.file("missing.json"), "should be a file that can be read: No such file or directory (os error 2)."},
      {dir.path(), "should be a regular file: a report file of QEL_TEST_REPORT."},
  };
  for (const auto& [path, expected] : bad) {
    // Listing and running must both stop on the bad file.
    for (const char* args : {"--list", "--ignored"}) {
      const Finished f = run(kSuite, {args}, {{"QEL_TEST_RERUN", path}});
      EXPECT_TRUE(f.exited_with(101)) << path;
      // Nothing reaches stdout: the error comes before any test runs or is listed.
      EXPECT_EQ(f.out, "") << path;
      EXPECT_NE(f.err.find("\nQEL_TEST_RERUN is `" + path + "`, " + expected + "\n"), std::string::npos) << f.err;
    }
  }
}

}  // namespace
}  // namespace blackbox
