// driver_test.cpp - tests of whole runs: arguments in, report and exit status out.
#include "runner/driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "runner/bench.h"
#include "runner/cli/durations_file.h"
#include "runner/run_test_support.h"
#include "runner/runtime/ending_signals.h"
#include "runner/runtime/failure.h"
#include "runner/runtime/temp_dir_test_support.h"
#include "runner/report/trace_test_support.h"
#include "runner/runtime/test_activity.h"
#include "runner/runtime/trace_recorder.h"
#include "runner/term/screen_test_support.h"

namespace runner {
namespace {

using namespace testing_support;

// Runs the driver on an in-memory environment and two string sinks in place of the process's own,
// so each test reads the report and the warnings as text. One DriverRun serves one run, because
// its sinks keep everything written to them.
struct DriverRun {
  // The environment starts with QEL_TEST_EXPERIMENTAL set and nothing else. Tests add variables
  // with set before calling run.
  MapEnvironment env{{"QEL_TEST_EXPERIMENTAL", ""}};
  StringSink out;
  StringSink err;
  bool tty = false;  // whether standard output counts as a terminal
  // Returns run_driver's status unchanged. A failure stop is not caught here, so tests that expect
  // one wrap the call in EXPECT_THROW.
  int run(std::vector<std::string> args, std::vector<TestEntry> entries) {
    // run_driver takes the program name as its first argument. This fixed name is what appears in
    // the help page's usage line.
    args.insert(args.begin(), "hardware_e2e");
    DriverConfig config;
    config.env = &env;
    config.out = &out;
    config.err = &err;
    // Set explicitly so that the test process's own standard output never decides colour or the
    // status line.
    config.stdout_is_tty = tty;
    return run_driver(args, std::move(entries), config);
  }
};

// Three passing entries, each flagged ignored by make_entry's third argument. Without --ignored or
// --include-ignored each is reported as ignored with "needs the card", and listings show them in
// this order.
std::vector<TestEntry> three_ignored() {
  return {make_entry("one", pass, true), make_entry("three", pass, true),
          make_entry("two", pass, true)};
}

TEST(Driver, DefaultRunReportsIgnoredTestsAndSucceeds) {
  DriverRun d;
  EXPECT_EQ(d.run({"--test-threads", "1"}, three_ignored()), 0);
  const std::string& out = d.out.str();
  // rfind with position 0 can only match at the start, so this checks that the report begins with
  // the header and the three ignored lines. The elapsed time after "finished in " varies, so only
  // its ending is checked below.
  EXPECT_EQ(out.rfind("\nrunning 3 tests\n"
                      "test one ... ignored, needs the card\n"
                      "test three ... ignored, needs the card\n"
                      "test two ... ignored, needs the card\n"
                      "\ntest result: ok. 0 passed; 0 failed; 3 ignored; 0 measured; 0 filtered out; finished in ",
                      0),
            0u)
      << out;
  // The last three bytes of the report are the seconds unit, the newline of the result line and
  // the closing blank line.
  EXPECT_EQ(out.substr(out.size() - 3), "s\n\n");
  EXPECT_EQ(d.err.str(), "");
}

// The driver decides colour once: the report writes escapes exactly when
// colour is wanted, whatever the report format would colour.
TEST(Driver, ColourOnlyWhenWanted) {
  // Each row gives the arguments, whether standard output counts as a terminal, and whether
  // escapes are expected.
  const struct {
    std::vector<std::string> args;
    bool tty;
    bool coloured;
  } rows[] = {
      {{}, true, true},                               // auto on a terminal
      {{}, false, false},                             // auto into a pipe or file
      {{"--nocapture"}, true, false},                 // auto with capture off
      {{"--color", "never"}, true, false},
      {{"--color", "always"}, false, true},
      {{"--color", "always", "--format", "terse"}, false, true},
      {{"--color", "always", "-Z", "unstable-options", "--format", "json"}, false, false},
  };
  // Every row uses a fresh run with TERM=xterm, so automatic colour has a terminal description to
  // read. The only check is whether any escape byte appears.
  for (const auto& row : rows) {
    DriverRun d;
    d.env.set("TERM", "xterm");
    d.tty = row.tty;
    EXPECT_EQ(d.run(row.args, {make_entry("one", pass)}), 0) << d.err.str();
    // Every colour sequence starts with the escape character, so its absence means that nothing
    // was coloured.
    EXPECT_EQ(d.out.str().find('\x1b') != std::string::npos, row.coloured) << d.out.str();
  }
}

TEST(Driver, RunWithFailuresAndFilters) {
  DriverRun d;
  std::vector<TestEntry> entries = {make_entry("alpha", pass), make_entry("beta", stop),
                                    make_entry("gamma", pass), make_entry("zeta", pass)};
  // The filter "et" is a substring of beta and zeta only. That gives 1 passed, 1 failed (beta's
  // body stops), 2 filtered out, and status 101 because of the failure.
  EXPECT_EQ(d.run({"--test-threads", "2", "et"}, entries), 101);
  const std::string& out = d.out.str();
  EXPECT_NE(out.find("test beta ... FAILED\n"), std::string::npos) << out;
  // The failed test's captured output starts with the stop's report, which names the thread after
  // the test.
  EXPECT_NE(out.find("---- beta stdout ----\n\nthread 'beta' ("), std::string::npos) << out;
  EXPECT_NE(out.find("test result: FAILED. 1 passed; 1 failed; 0 ignored; 0 measured; 2 filtered out"),
            std::string::npos)
      << out;
}

TEST(Driver, FiltersOrAShardThatSelectNothingWarnOnce) {
  // This warning counts the whole catalogue (3), not the selection. It is the expected text of
  // most rows.
  const std::string filters =
      "warning: no test selected: the filters, skip patterns and options leave none of the 3 tests\n";
  struct Row {
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;
    std::size_t catalogue_size;
    std::string warning;
    const char* why;
  } rows[] = {
      {{"--ignored", "thre"}, {}, 3, "", "a filter that matches"},
      {{"--ignored", "thrre"}, {}, 3, filters, "a typo in the filter"},
      {{"--ignored", "--skip", "t", "--skip", "o"}, {}, 3, filters, "skip patterns that leave nothing"},
      {{"--ignored", "--exact", "thre"}, {}, 3, filters, "--exact makes the filter match no name"},
      {{"--include-ignored", "no-such"}, {}, 3, filters, "with any ignored selection"},
      {{"--ignored", "no-such"}, {}, 0, "", "an empty catalogue has nothing to select"},
      {{"--exclude-should-panic", "-Z", "unstable-options"}, {}, 0, "", "no filter, nothing selected"},
      {{"--ignored", "t"}, {{"QEL_TEST_TOTAL_SHARDS", "8"}, {"QEL_TEST_SHARD_INDEX", "7"}}, 3,
       "warning: no test selected: shard 7 of 8 (counted from 0) gets none of the 2 selected tests\n",
       "an empty shard of a selection that has tests"},
      {{"--ignored", "--exact", "one"}, {{"TEST_TOTAL_SHARDS", "2"}, {"TEST_SHARD_INDEX", "1"}}, 3,
       "warning: no test selected: shard 1 of 2 (counted from 0) gets none of the 1 selected test\n",
       "the build system's pair, one test selected"},
      {{"--ignored"}, {{"QEL_TEST_TOTAL_SHARDS", "3"}, {"QEL_TEST_SHARD_INDEX", "2"}}, 3, "",
       "a shard that gets a test"},
      {{"--ignored", "no-such"}, {{"QEL_TEST_TOTAL_SHARDS", "2"}, {"QEL_TEST_SHARD_INDEX", "1"}}, 3, filters,
       "no test in any shard: the filters' warning alone"},
  };
  // Every row must end with status 0: a selection that turns out empty is only a warning on
  // standard error. The warning must be exactly the row's text, so it is written at most once.
  for (const Row& row : rows) {
    DriverRun d;
    for (const auto& [name, value] : row.env) d.env.set(name, value);
    std::vector<TestEntry> entries = three_ignored();
    // Resizing keeps the first catalogue_size entries. A size of 0 gives the empty catalogue of
    // the rows that expect no warning.
    entries.resize(row.catalogue_size);
    EXPECT_EQ(d.run(row.args, entries), 0) << row.why;
    EXPECT_EQ(d.err.str(), row.warning) << row.why;
  }
}

TEST(Driver, AutomaticColourWarnsOnceAboutAnUnreadableDescription) {
  TempDir db;
  // Terminfo directories file a description under a subdirectory named by the name's first letter,
  // so q/qel-garbage is where TERM=qel-garbage is looked up. The file's content is not a compiled
  // description.
  db.write("q/qel-garbage", "not a compiled description");
  struct Row {
    std::vector<std::string> args;
    bool warns;
    const char* why;
  } rows[] = {
      {{}, true, "pretty report on a terminal"},
      {{"-q"}, true, "terse report on a terminal"},
      {{"-Z", "unstable-options", "--format", "json"}, false, "JSON is never coloured"},
      {{"--color", "never"}, false, "no colour asked for: no description read"},
      {{"--color", "always"}, false, "an unreadable description stays silent, as specified"},
  };
  for (const Row& row : rows) {
    DriverRun d;
    d.env.set("TERM", "qel-garbage");
    d.env.set("TERMINFO", db.path());
    // TERMINFO names the temporary directory. TERMINFO_DIRS names a path below it that is never
    // created.
    d.env.set("TERMINFO_DIRS", db.path() + "/none");
    d.tty = true;
    EXPECT_EQ(d.run(row.args, three_ignored()), 0) << row.why;
    // The warning quotes the file that was tried and ends with the reader's complaint, which is
    // matched literally.
    const std::string warning = "warning: colour is off: the terminal description of `qel-garbage` cannot be read (" +
                                db.path() + "/q/qel-garbage): invalid magic number, found 67556\n";
    EXPECT_EQ(d.err.str(), row.warns ? warning : "") << row.why;
    // No row writes an escape, --color always included. With this TERM's description unreadable,
    // colour stays off whatever was asked.
    EXPECT_EQ(d.out.str().find('\x1b'), std::string::npos) << row.why;
  }
}

TEST(Driver, EventSequenceOfWholeRuns) {
  struct Row {
    std::vector<std::string> args;
    std::vector<std::string> lines;  // JSON lines, exec_time cut off
    int status;
    const char* why;
  } rows[] = {
      {{"nothing_matches"},
       {R"({ "type": "suite", "event": "started", "test_count": 0 })",
        R"({ "type": "suite", "event": "ok", "passed": 0, "failed": 0, "ignored": 0, "measured": 0, "filtered_out": 3)"},
       0, "zero selected tests"},
      {{"--test-threads", "1", "--ignored", "--exact", "two"},
       {R"({ "type": "suite", "event": "started", "test_count": 1 })",
        R"({ "type": "test", "event": "started", "name": "two" })",
        R"({ "type": "test", "name": "two", "event": "ok" })",
        R"({ "type": "suite", "event": "ok", "passed": 1, "failed": 0, "ignored": 0, "measured": 0, "filtered_out": 2)"},
       0, "one test under --ignored"},
      {{"--test-threads", "1", "--bench"},
       {R"({ "type": "suite", "event": "started", "test_count": 3 })",
        R"({ "type": "test", "event": "started", "name": "one" })",
        R"({ "type": "test", "name": "one", "event": "ignored", "message": "needs the card" })",
        R"({ "type": "test", "event": "started", "name": "three" })",
        R"({ "type": "test", "name": "three", "event": "ignored", "message": "needs the card" })",
        R"({ "type": "test", "event": "started", "name": "two" })",
        R"({ "type": "test", "name": "two", "event": "ignored", "message": "needs the card" })",
        R"({ "type": "suite", "event": "ok", "passed": 0, "failed": 0, "ignored": 3, "measured": 0, "filtered_out": 0)"},
       0, "--bench without --test ignores the tests"},
  };
  for (const Row& row : rows) {
    DriverRun d;
    // The JSON format is only accepted together with -Z unstable-options, so both are put before
    // each row's arguments.
    std::vector<std::string> args = {"-Z", "unstable-options", "--format", "json"};
    args.insert(args.end(), row.args.begin(), row.args.end());
    EXPECT_EQ(d.run(args, three_ignored()), row.status) << row.why;
    std::istringstream lines(d.out.str());
    std::vector<std::string> got;
    for (std::string line; std::getline(lines, line);) {
      // Cutting at ", \"exec_time\"" removes the varying time and the closing brace from the
      // suite's final line, which is why the expected suite lines end without "}". When the text
      // is absent, find gives npos and substr keeps the whole line.
      got.push_back(line.substr(0, line.find(", \"exec_time\"")));
    }
    EXPECT_EQ(got, row.lines) << row.why;
  }
}

/// A JSON run report: its first and last lines, and the tests it started in order.
struct JsonRun {
  std::string first;
  std::string last;
  std::vector<std::string> started;
};

// Returns the report's first and last lines and the names of the started tests. For `{ "type":
// "test", "event": "started", "name": "two" }` the text after the marker up to the last quote is
// "two". This relies on name being the last string field of a start event.
JsonRun read_json_run(const std::string& out) {
  JsonRun run;
  std::istringstream lines(out);
  std::getline(lines, run.first);
  const std::string marker = R"("event": "started", "name": ")";
  // The loop's step assigns each line to last after its body has run, so last ends up holding the
  // final line. If the report has only one line, last stays empty.
  for (std::string line; std::getline(lines, line); run.last = line) {
    if (auto at = line.find(marker); at != std::string::npos) {
      run.started.push_back(line.substr(at + marker.size(), line.rfind('"') - at - marker.size()));
    }
  }
  return run;
}

TEST(Driver, ShuffleSeedReordersTheRunAndIsAnnounced) {
  std::vector<TestEntry> suite;
  for (const char* name : {"generated_compute_exchange_graph_runs_end_to_end",
                           "generated_host_exchange_graph_runs_end_to_end",
                           "generated_multi_epoch_host_exchange_runs_end_to_end",
                           "generated_remote_tile_d2h_runs_end_to_end",
                           "generated_remote_tile_h2d_and_d2h_run_end_to_end",
                           "randomized_exchange_graphs_run_end_to_end"}) {
    // All six entries are flagged ignored, so --ignored is what selects them for the run.
    suite.push_back(make_entry(name, pass, true));
  }
  DriverRun d;
  EXPECT_EQ(d.run({"-Z", "unstable-options", "--format", "json", "--shuffle-seed", "1", "--ignored",
                   "--test-threads", "1"},
                  suite),
            0);
  const JsonRun run = read_json_run(d.out.str());
  // The seed is announced in the suite's start event, so a shuffled order can be repeated.
  EXPECT_EQ(run.first, R"({ "type": "suite", "event": "started", "test_count": 6, "shuffle_seed": 1 })");
  // The exact order is what seed 1 produces for these six names. A change in how the order is
  // derived from the seed shows up here.
  EXPECT_EQ(run.started, (std::vector<std::string>{"generated_compute_exchange_graph_runs_end_to_end",
                                             "randomized_exchange_graphs_run_end_to_end",
                                             "generated_remote_tile_h2d_and_d2h_run_end_to_end",
                                             "generated_host_exchange_graph_runs_end_to_end",
                                             "generated_remote_tile_d2h_runs_end_to_end",
                                             "generated_multi_epoch_host_exchange_runs_end_to_end"}));
}

TEST(Driver, ShardIsTakenFromTheSelectionBeforeTheShuffle) {
  std::vector<TestEntry> suite;
  for (const char* name : {"a", "b", "c", "d", "e", "f", "g"}) suite.push_back(make_entry(name, pass, true));
  DriverRun d;
  d.env.set("QEL_TEST_TOTAL_SHARDS", "3");
  d.env.set("QEL_TEST_SHARD_INDEX", "1");
  EXPECT_EQ(d.run({"-Z", "unstable-options", "--format", "json", "--shuffle-seed", "5", "--ignored",
                   "--skip", "a"},
                  suite),
            0);
  // The selection is b to g; its shard 1 of 3 is c and f, then shuffled.
  JsonRun run = read_json_run(d.out.str());
  EXPECT_EQ(run.first, R"({ "type": "suite", "event": "started", "test_count": 2, "shuffle_seed": 5 })");
  // Sorting discards the shuffled order, which this test does not pin down. Only the shard's
  // membership is checked.
  std::sort(run.started.begin(), run.started.end());
  EXPECT_EQ(run.started, (std::vector<std::string>{"c", "f"}));
  // filtered_out counts the skipped a plus the four selected tests that went to other shards: 1 +
  // 4 = 5.
  EXPECT_NE(run.last.find(R"("passed": 2, "failed": 0, "ignored": 0, "measured": 0, "filtered_out": 5)"),
            std::string::npos)
      << run.last;
}

TEST(Driver, ShardedListingAndMalformedShardSettings) {
  {
    DriverRun d;
    d.env.set("TEST_TOTAL_SHARDS", "2");
    d.env.set("TEST_SHARD_INDEX", "1");
    // A listing is sharded too: shard 1 of 2 lists one of the three entries, and the count line
    // says so.
    EXPECT_EQ(d.run({"--list"}, three_ignored()), 0);
    EXPECT_EQ(d.out.str(), "three: test\n\n1 test, 0 benchmarks\n");
  }
  for (const char* args : {"--list", "--ignored"}) {
    DriverRun d;
    d.env.set("QEL_TEST_TOTAL_SHARDS", "2");
    d.env.set("QEL_TEST_SHARD_INDEX", "2");
    // The failure stop writes its report to the process's standard error, not to the config's err
    // sink, so gtest's capture collects it.
    testing::internal::CaptureStderr();
    EXPECT_THROW(d.run({args}, three_ignored()), FailureStop);
    const std::string report = testing::internal::GetCapturedStderr();
    // An index equal to the shard count is out of range (indices count from 0). Both a listing and
    // a run stop before anything reaches the report's output.
    EXPECT_NE(report.find("QEL_TEST_SHARD_INDEX is `2`, should be below QEL_TEST_TOTAL_SHARDS (`2`)."),
              std::string::npos)
        << report;
    EXPECT_EQ(d.out.str(), "") << args;
  }
}

// Six passing tests a to f and an earlier run's JSON report file that knows
// five of them: b 8 s, c 3 s, e 2 s, a and d 1 s; f counts as the median, 2 s.
// Longest first to the less loaded of two shards: b to 0; c, e, f, a to 1;
// d to 0 (equal loads, the lower index).
struct TimedSuite {
  TempDir dir;
  // b's failed result still gives its time, and 1.0 reads the same as 1. f's line has no
  // exec_time, so f's time is not known and is taken as the median of the others.
  std::string durations = dir.write("durations.json",
                                    "{ \"type\": \"suite\", \"event\": \"started\", \"test_count\": 6 }\n"
                                    "{ \"type\": \"test\", \"name\": \"a\", \"event\": \"ok\", \"exec_time\": 1 }\n"
                                    "{ \"type\": \"test\", \"name\": \"b\", \"event\": \"failed\", \"exec_time\": 8 }\n"
                                    "{ \"type\": \"test\", \"name\": \"c\", \"event\": \"ok\", \"exec_time\": 3 }\n"
                                    "{ \"type\": \"test\", \"name\": \"d\", \"event\": \"ok\", \"exec_time\": 1.0 }\n"
                                    "{ \"type\": \"test\", \"name\": \"e\", \"event\": \"ok\", \"exec_time\": 2 }\n"
                                    "{ \"type\": \"test\", \"name\": \"f\", \"event\": \"ignored\" }\n");
  // Six passing, not-ignored entries, built anew for each run.
  std::vector<TestEntry> entries() const {
    std::vector<TestEntry> suite;
    for (const char* name : {"a", "b", "c", "d", "e", "f"}) suite.push_back(make_entry(name, pass));
    return suite;
  }
};

TEST(Driver, DurationsBalanceTheShardsListInCatalogueOrderAndStartTheLongestFirst) {
  TimedSuite suite;
  // Each shard gets its own DriverRun, with the same durations file and shard count but a
  // different index.
  const auto sharded = [&](const char* index) {
    DriverRun d;
    d.env.set("QEL_TEST_DURATIONS", suite.durations);
    d.env.set("QEL_TEST_TOTAL_SHARDS", "2");
    d.env.set("QEL_TEST_SHARD_INDEX", index);
    return d;
  };
  DriverRun list0 = sharded("0"), list1 = sharded("1");
  EXPECT_EQ(list0.run({"--list"}, suite.entries()), 0);
  // Shard 0 gets b (8 s) and d (1 s), and they are listed in catalogue order, not longest first.
  EXPECT_EQ(list0.out.str(), "b: test\nd: test\n\n2 tests, 0 benchmarks\n");
  EXPECT_EQ(list1.run({"--list"}, suite.entries()), 0);
  EXPECT_EQ(list1.out.str(), "a: test\nc: test\ne: test\nf: test\n\n4 tests, 0 benchmarks\n");

  DriverRun run1 = sharded("1");
  EXPECT_EQ(run1.run({"-Z", "unstable-options", "--format", "json", "--test-threads", "1"}, suite.entries()), 0);
  // At one worker, shard 1 starts c (3 s) first, then e and f (both 2 s, in catalogue order here),
  // then a (1 s).
  EXPECT_EQ(read_json_run(run1.out.str()).started, (std::vector<std::string>{"c", "e", "f", "a"}));

  DriverRun whole;
  whole.env.set("QEL_TEST_DURATIONS", suite.durations);
  EXPECT_EQ(whole.run({"-Z", "unstable-options", "--format", "json", "--test-threads", "1"}, suite.entries()), 0);
  // Without sharding, the whole suite starts longest first: b 8, c 3, e 2, f 2, a 1, d 1. Of the
  // two 1 s tests, a comes before d, as in the catalogue.
  EXPECT_EQ(read_json_run(whole.out.str()).started, (std::vector<std::string>{"b", "c", "e", "f", "a", "d"}));
  EXPECT_EQ(whole.out.str().find("exec_time\": 8"), std::string::npos) << "the stream carries no times of its own";

  DriverRun shuffled, plain;
  shuffled.env.set("QEL_TEST_DURATIONS", suite.durations);
  // Both runs use seed 3, but only one has the durations file. Equal start orders show that the
  // durations do not change a shuffled order.
  for (DriverRun* d : {&shuffled, &plain}) {
    EXPECT_EQ(d->run({"-Z", "unstable-options", "--format", "json", "--shuffle-seed", "3", "--test-threads", "1"},
                     suite.entries()),
              0);
  }
  EXPECT_EQ(read_json_run(shuffled.out.str()).started, read_json_run(plain.out.str()).started)
      << "a shuffle wins over the longest-first order";
}

TEST(Driver, AnUnreadableDurationsFileStopsAListingAndARunBeforeAnyOutput) {
  TempDir dir;
  const std::string torn = dir.write("torn.json", "{ \"type\": \"test\", \"name\": \"a\", \"event\": \"ok\", \"exec");
  // dir.file only names a path, so missing.xml does not exist. The torn file ends in the middle of
  // a key, so it cannot be parsed either.
  for (const std::string& path : {torn, dir.file("missing.xml")}) {
    for (const char* args : {"--list", "--ignored"}) {
      DriverRun d;
      d.env.set("QEL_TEST_DURATIONS", path);
      testing::internal::CaptureStderr();
      EXPECT_THROW(d.run({args}, three_ignored()), FailureStop);
      const std::string report = testing::internal::GetCapturedStderr();
      EXPECT_NE(report.find("QEL_TEST_DURATIONS is `" + path + "`, should be "), std::string::npos) << report;
      // Both a listing and a run stop before writing anything to the report's output.
      EXPECT_EQ(d.out.str(), "") << args;
    }
  }
}

// An earlier run's JSON report file: b failed, d was running when the run
// was killed, a, c and e passed, f was ignored.
TEST(Driver, RerunRunsAndListsTheFailedAndInterruptedTestsWithinTheFilters) {
  TempDir dir;
  const std::string killed = dir.write("killed.json",
                                       "{ \"type\": \"test\", \"name\": \"a\", \"event\": \"ok\" }\n"
                                       "{ \"type\": \"test\", \"name\": \"b\", \"event\": \"failed\" }\n"
                                       "{ \"type\": \"test\", \"name\": \"c\", \"event\": \"ok\" }\n"
                                       "{ \"type\": \"test\", \"event\": \"started\", \"name\": \"d\" }\n"
                                       "{ \"type\": \"test\", \"name\": \"e\", \"event\": \"ok\" }\n"
                                       "{ \"type\": \"test\", \"name\": \"f\", \"event\": \"ignored\" }\n");
  // A report file in which the only test passed, so there is nothing to rerun.
  const std::string passed = dir.write("passed.json", "{ \"type\": \"test\", \"name\": \"a\", \"event\": \"ok\" }\n");
  // Only the entries are used here; TimedSuite's durations file is never set in this test.
  const TimedSuite suite;
  const auto rerun = [&](const std::string& path, std::vector<std::string> args) {
    DriverRun d;
    d.env.set("QEL_TEST_RERUN", path);
    // Every call of this helper must end with status 0, including the calls that select nothing.
    EXPECT_EQ(d.run(std::move(args), suite.entries()), 0);
    return d;
  };
  // b failed and d has a start without an end, so these two are selected. a, c and e passed and f
  // was ignored, so they are not.
  EXPECT_EQ(rerun(killed, {"--list"}).out.str(), "b: test\nd: test\n\n2 tests, 0 benchmarks\n");
  // A filter narrows the rerun selection further: of b and d, only d contains "d".
  EXPECT_EQ(rerun(killed, {"--list", "d"}).out.str(), "d: test\n\n1 test, 0 benchmarks\n");
  DriverRun run = rerun(killed, {"--test-threads", "1"});
  EXPECT_EQ(run.err.str(), "");
  // Both bodies pass this time. The other four entries count as filtered out: 6 - 2 = 4.
  EXPECT_NE(run.out.str().find("\nrunning 2 tests\ntest b ... ok\ntest d ... ok\n\ntest result: ok. 2 passed; 0 failed; "
                               "0 ignored; 0 measured; 4 filtered out;"),
            std::string::npos)
      << run.out.str();

  EXPECT_EQ(rerun(passed, {}).err.str(),
            "warning: no test selected: QEL_TEST_RERUN's file `" + passed + "` holds no failed or interrupted test\n");
  // The filter "a" leaves none of b and d. The generic warning, counting the whole catalogue of 6,
  // is given rather than the rerun file's warning.
  EXPECT_EQ(rerun(killed, {"a"}).err.str(),
            "warning: no test selected: the filters, skip patterns and options leave none of the 6 tests\n")
      << "failed tests that the filters leave out";
  // A listing with nothing selected prints only the count line, with no blank line before it.
  EXPECT_EQ(rerun(passed, {"--list"}).out.str(), "0 tests, 0 benchmarks\n");
}

// The report files of one run, read back as the durations of the next: both
// forms know the tests that ran, passed or failed, and not the ignored one;
// the JSON file carries every result's time, the JSON stream none.
TEST(Driver, ReportFilesOfARunGiveTheDurationsOfTheNext) {
  TempDir dir;
  const std::string json = dir.file("run.json"), junit = dir.file("run.xml");
  DriverRun d;
  // QEL_TEST_REPORT takes comma-separated kind:path pairs; this run writes both a JSON and a JUnit
  // file.
  d.env.set("QEL_TEST_REPORT", "json:" + json + ",junit:" + junit);
  // The name holds quotes, angle brackets, non-ASCII UTF-8 bytes, an entity-like text and a tab.
  // Each of these must survive escaping in both file forms and parse back to the same name.
  const std::string odd_name = "passes \"quoted\" <\xc3\xa9> &amp;\t";
  const std::vector<TestEntry> entries = {make_entry(odd_name, pass), make_entry("fails", stop),
                                          make_entry("ignored", pass, true)};
  // The stopping test makes the status 101. The report files must be complete all the same.
  EXPECT_EQ(d.run({"-Z", "unstable-options", "--format", "json"}, entries), 101);
  // Test results carry a time in the file, and none in the stream.
  const auto timed_results = [](std::istream& lines) {
    std::size_t results = 0, timed = 0;
    for (std::string line; std::getline(lines, line);) {
      // Only lines that start with type then name are results. Start events put event before name,
      // so they are skipped.
      if (line.rfind("{ \"type\": \"test\", \"name\"", 0) != 0) continue;
      ++results;
      if (line.find(", \"exec_time\": ") != std::string::npos) ++timed;
    }
    return std::pair(results, timed);
  };
  std::istringstream stream(d.out.str());
  // All three results are counted (the ignored one included), and none of them carries a time in
  // the stream.
  EXPECT_EQ(timed_results(stream), std::pair(std::size_t{3}, std::size_t{0}));
  std::ifstream file(json);
  EXPECT_EQ(timed_results(file), std::pair(std::size_t{3}, std::size_t{3}));
  for (const std::string& path : {json, junit}) {
    std::ostringstream text;
    text << std::ifstream(path).rdbuf();
    // Each file is read back the way QEL_TEST_DURATIONS would read it. The ignored test has no
    // time in either form, so known holds exactly the two tests that ran.
    const DurationsParse parse = parse_durations(text.str());
    EXPECT_EQ(parse.error, "") << path;
    std::vector<std::string> known;
    for (const auto& [name, time] : parse.durations.known) known.push_back(name);
    EXPECT_EQ(known, (std::vector<std::string>{"fails", odd_name})) << path;
  }
}

// Twelve tests on four workers, half of them failing their first try: the
// trace holds every try on the track its test took, with the wait and the
// runner its thread recorded inside, and the JSON file's tries.
TEST(Driver, TheTraceFileHoldsEveryTryOnTheTrackItsTestTook) {
  // Every check below is a jq query over the trace and the JSON file.
  if (!peer_available("jq")) GTEST_SKIP() << "jq is not installed";
  TempDir dir;
  const std::string trace = dir.file("run.trace.json"), json = dir.file("run.json");
  DriverRun d;
  d.env.set("QEL_TEST_REPORT", "trace:" + trace + ",json:" + json);
  // One retry: each even-numbered test fails its first try and passes the second, so the run ends
  // with status 0.
  d.env.set("QEL_TEST_RETRIES", "1");
  std::vector<TestEntry> entries;
  for (int i = 0; i < 12; ++i) {
    // Each entry owns its counter, shared by all of its tries. It is atomic because the tries may
    // run on different worker threads.
    auto tries = std::make_shared<std::atomic<int>>(0);
    entries.push_back(make_entry("test_" + std::to_string(10 + i), [i, tries]() -> BodyResult {
      {
        // The waiting scope covers the sleep, so the trace gets a wait span inside the test's
        // span, before the runner span.
        const WaitingForTurn waiting("a card");
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      TracedSpan runner(TraceSpan::Kind::Runner, "qel-host-e2e");
      trace_runner_started(100 + i);
      // Only even i touch the counter, thanks to short-circuiting, and only the first try sees 1.
      // For i = 4, try one fails and try two makes the counter 2 and passes.
      const bool fails = i % 2 == 0 && ++*tries == 1;
      // The runner span is ended with an exit-status text on both paths, before the body returns
      // its result.
      runner.ended(fails ? "exit status: 3" : "exit status: 0");
      if (fails) return "first try";
      return {};
    }));
  }
  EXPECT_EQ(d.run({"--test-threads", "4"}, entries), 0) << d.err.str();
  EXPECT_EQ(trace_shape(trace), "whole");
  // Compares the multisets of (name, try, outcome) in the trace's test spans and in the JSON
  // file's results. The file's retried events count as failed, and a result without a try or tries
  // field counts as try 1.
  EXPECT_EQ(jq_over("[.traceEvents[] | select(.cat == \"test\") | [.name, .args.try, .args.outcome]] | sort", trace),
            jq_over("[inputs | select(.type == \"test\" and .event != \"started\") | [.name, (.try // .tries // 1), "
                    "(if .event == \"retried\" then \"failed\" else .event end)]] | sort",
                    "-n " + json));
  // For each test span, this collects the categories of complete events on the same track that lie
  // wholly inside it. The only list that may occur is wait then runner.
  EXPECT_EQ(jq_over(".traceEvents as $e | [$e[] | select(.cat == \"test\") | . as $t | [$e[] | select(.tid == "
                    "$t.tid and .cat != \"test\" and .ph == \"X\" and .ts >= $t.ts and .ts + .dur <= $t.ts + "
                    "$t.dur) | .cat]] | unique",
                    trace),
            "[[\"wait\",\"runner\"]]\n");
  // Four workers give four tracks, numbered 1 to 4, and each test span sits on one of them.
  EXPECT_EQ(jq_over("[.traceEvents[] | select(.cat == \"test\") | .tid] | unique", trace), "[1,2,3,4]\n");
}

TEST(Driver, BenchmarksRunOnceAsTestsOrMeasuredUnderBench) {
  // One counter is shared by the three runs below, so its checks are cumulative: 1 after the first
  // run, and more than 100 once the second has added its iterations.
  auto calls = std::make_shared<std::atomic<long>>(0);
  auto entries = [&] {
    TestEntry bench = make_entry("bench_it", pass);
    // The benchmark body replaces the plain one; its iter closure is what the counter counts.
    bench.body = TestBody::benchmark([calls](Bencher& b) -> BodyResult {
      b.iter([calls] { ++*calls; });
      return {};
    });
    return std::vector<TestEntry>{bench, make_entry("plain", pass)};
  };
  {
    DriverRun d;
    EXPECT_EQ(d.run({"--test-threads", "1", "-q"}, entries()), 0);
    // Without --bench, a benchmark body runs as a test whose iter calls the closure once, and it
    // counts as passed.
    EXPECT_EQ(*calls, 1);  // once, as a plain test
    EXPECT_NE(d.out.str().find("2 passed; 0 failed; 0 ignored; 0 measured"), std::string::npos)
        << d.out.str();
  }
  {
    DriverRun d;
    // --bench alone marks the plain test ignored and measures the benchmark, which reports a
    // median.
    EXPECT_EQ(d.run({"-Z", "unstable-options", "--format", "json", "--bench"}, entries()), 0);
    EXPECT_GT(*calls, 100);  // measured: many iterations
    const std::string& out = d.out.str();
    EXPECT_NE(out.find(R"({ "type": "test", "name": "plain", "event": "ignored" })"), std::string::npos)
        << out;
    EXPECT_NE(out.find(R"({ "type": "bench", "name": "bench_it", "median": )"), std::string::npos)
        << out;
    EXPECT_NE(out.find(R"("passed": 0, "failed": 0, "ignored": 1, "measured": 1)"), std::string::npos)
        << out;
  }
  {
    // With --test as well, the tests run first and the benchmarks after
    // them, although the benchmark comes first in catalogue order.
    DriverRun d;
    EXPECT_EQ(d.run({"-Z", "unstable-options", "--format", "json", "--bench", "--test",
                     "--test-threads", "1"},
                    entries()),
              0);
    const std::vector<std::string> starts = {
        R"({ "type": "suite", "event": "started", "test_count": 2 })",
        R"({ "type": "test", "event": "started", "name": "plain" })",
        R"({ "type": "test", "name": "plain", "event": "ok" })",
        R"({ "type": "test", "event": "started", "name": "bench_it" })",
        R"({ "type": "bench", "name": "bench_it", "median": )",
        R"({ "type": "suite", "event": "ok", "passed": 1, "failed": 0, "ignored": 0, "measured": 1,)"};
    std::istringstream lines(d.out.str());
    std::vector<std::string> got;
    for (std::string line; std::getline(lines, line);) got.push_back(line);
    // ASSERT stops the test here when the line counts differ, so the loop below never indexes past
    // got.
    ASSERT_EQ(got.size(), starts.size()) << d.out.str();
    for (std::size_t i = 0; i < starts.size(); ++i) {
      EXPECT_EQ(got[i].rfind(starts[i], 0), 0u) << got[i];
    }
  }
}

TEST(Driver, CommandLineErrorsHelpAndListing) {
  {
    DriverRun d;
    EXPECT_EQ(d.run({"--bogus"}, three_ignored()), 101);
    EXPECT_EQ(d.err.str(), "error: Unrecognized option: 'bogus'\n");
    EXPECT_EQ(d.out.str(), "");
  }
  {
    DriverRun d;
    EXPECT_EQ(d.run({"--help"}, three_ignored()), 0);
    EXPECT_EQ(d.out.str().rfind("Usage: hardware_e2e [OPTIONS] [FILTERS...]\n", 0), 0u);
  }
  {
    DriverRun d;
    EXPECT_EQ(d.run({"--list"}, three_ignored()), 0);
    EXPECT_EQ(d.out.str(), "one: test\nthree: test\ntwo: test\n\n3 tests, 0 benchmarks\n");
  }
  {
    DriverRun d;
    // The output sink's writes fail partway through the listing. The error appears as the I/O
    // error's debug form, and the status is 101.
    d.out.fail_after(4);
    EXPECT_EQ(d.run({"--list"}, three_ignored()), 101);
    EXPECT_EQ(d.err.str(), "error: io error when listing tests: " + IoError::os(EPIPE).debug() + "\n");
  }
}

TEST(Driver, MalformedThreadCountStopsARunBeforeAnyOutputButNotAListing) {
  {
    // The report is built (and the count read) before the log file is made.
    const std::string log = testing::TempDir() + "/driver_test_unmade_log.txt";
    // Any log left from an earlier run is removed first, so the check at the end proves that this
    // run created none.
    std::remove(log.c_str());
    DriverRun d;
    d.env.set("QEL_TEST_THREADS", "abc");
    testing::internal::CaptureStderr();
    EXPECT_THROW(d.run({"--logfile", log}, three_ignored()), FailureStop);
    const std::string report = testing::internal::GetCapturedStderr();
    EXPECT_NE(report.find("QEL_TEST_THREADS is `abc`, should be a positive integer."), std::string::npos)
        << report;
    EXPECT_EQ(d.out.str(), "");
    EXPECT_FALSE(std::ifstream(log).is_open()) << "log file made before the thread count was read";
  }
  {
    DriverRun d;
    d.env.set("QEL_TEST_THREADS", "abc");
    // A listing does not read QEL_TEST_THREADS, so the malformed value does not stop it.
    EXPECT_EQ(d.run({"--list"}, three_ignored()), 0);
  }
}

// A failure stop that unwinds out of a run takes the hook that completes the
// report files with it: a stopping signal after it must not reach them.
TEST(Driver, AFailureStopOfTheRunTakesTheReportFilesSignalHookAway) {
  TempDir dir;
  DriverRun d;
  d.env.set("QEL_TEST_REPORT", "junit:" + dir.file("report.xml"));
  DriverConfig config;
  config.env = &d.env;
  config.out = &d.out;
  config.err = &d.err;
  config.stdout_is_tty = false;
  // The config is built by hand because DriverRun::run has no way to set spawn_fault.
  config.spawn_fault = [] { return EPERM; };  // thread creation fails: a failure stop on the driver's thread
  testing::internal::CaptureStderr();
  EXPECT_THROW(run_driver({"hardware_e2e", "--test-threads", "1"}, {make_entry("x", pass)}, config), FailureStop);
  (void)testing::internal::GetCapturedStderr();
  // After the failure stop has unwound out of run_driver, no ending-signal hook may remain set.
  EXPECT_FALSE(ending_signal_hook_set());
}

// Nothing of an earlier run's report files is lost to a run that cannot start:
// the shard status file is touched before a report file is opened.
TEST(Driver, AStatusFileThatCannotBeTouchedStopsTheRunBeforeTheReportFilesAreOpened) {
  TempDir dir;
  const std::string json = dir.write("events.json", "an earlier run's events\n");
  DriverRun d;
  d.env.set("QEL_TEST_REPORT", "json:" + json + ",junit:" + dir.file("report.xml"));
  // The status file's directory does not exist, so the file cannot be touched.
  d.env.set("TEST_SHARD_STATUS_FILE", dir.file("no/such/dir/status"));
  testing::internal::CaptureStderr();
  EXPECT_THROW(d.run({}, three_ignored()), FailureStop);
  (void)testing::internal::GetCapturedStderr();
  std::ifstream file(json);
  std::stringstream kept;
  kept << file.rdbuf();
  // The JSON file still holds its earlier content, so it was never opened for writing.
  EXPECT_EQ(kept.str(), "an earlier run's events\n");
  // The JUnit file was never created.
  EXPECT_FALSE(std::ifstream(dir.file("report.xml")).good());
  EXPECT_EQ(d.out.str(), "");
}

TEST(Driver, MalformedRunnerSettingsStopARunBeforeAnyOutput) {
  for (const char* name : {"QEL_RUNNER_TIMEOUT", "QEL_RUNNER_GRACE_MS"}) {
    DriverRun d;
    d.env.set(name, "soon");
    testing::internal::CaptureStderr();
    EXPECT_THROW(d.run({}, three_ignored()), FailureStop) << name;
    const std::string report = testing::internal::GetCapturedStderr();
    // Both runner settings reject a value that is not a number of the expected kind. The report
    // names the variable and quotes its value.
    EXPECT_NE(report.find(std::string(name) + " is `soon`, should be"), std::string::npos) << report;
    EXPECT_EQ(d.out.str(), "");
  }
}

TEST(Driver, LogFile) {
  const std::string dir = testing::TempDir();
  const std::string path = dir + "/driver_test_log.txt";
  {
    DriverRun d;
    // --include-ignored runs the ignored good as well. The failing bad makes the status 101.
    EXPECT_EQ(d.run({"--test-threads", "1", "--logfile", path, "--include-ignored"},
                    {make_entry("good", pass, true), make_entry("bad", stop)}),
              101);
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    // With one worker, the log holds one line per result, in the order the results came.
    EXPECT_EQ(text.str(), "ok good\nfailed bad\n");
    // The deprecation warning ends without a newline, so any error written after it follows on the
    // same line, as in the blocks below.
    EXPECT_EQ(d.err.str(), "warning: `--logfile` is deprecated");
  }
  {
    // A log file that cannot be created: nothing runs, nothing is printed.
    DriverRun d;
    auto ran = std::make_shared<std::atomic<bool>>(false);
    EXPECT_EQ(d.run({"--logfile", dir + "/no/such/dir/log.txt", "--ignored", "--test-threads", "1"},
                    {make_entry("t", [ran]() -> BodyResult {
                      *ran = true;
                      return {};
                    }, true)}),
              101);
    // The log file is opened before any test starts, so a log that cannot be created keeps every
    // body from running.
    EXPECT_FALSE(*ran);
    EXPECT_EQ(d.out.str(), "");
    EXPECT_EQ(d.err.str(), "warning: `--logfile` is deprecatederror: io error when listing tests: " +
                               IoError::os(ENOENT).debug() + "\n");
  }
  {
    // A log that cannot be written ends the run at the first result.
    DriverRun d;
    EXPECT_EQ(d.run({"--logfile", "/dev/full", "--test-threads", "1"}, three_ignored()), 101);
    // Writes to /dev/full fail with ENOSPC. The report got as far as the first test's name, and
    // the failed log write for that result ended the run.
    EXPECT_EQ(d.out.str(), "\nrunning 3 tests\ntest one ... ");
    EXPECT_EQ(d.err.str(), "warning: `--logfile` is deprecatederror: io error when listing tests: " +
                               IoError::os(ENOSPC).debug() + "\n");
  }
  std::remove(path.c_str());
}

TEST(Driver, ReportWriteErrorEndsTheRun) {
  DriverRun d;
  d.out.fail_after(20);
  auto later = std::make_shared<std::atomic<int>>(0);
  std::vector<TestEntry> entries;
  for (const char* name : {"a", "b", "c"}) {
    entries.push_back(make_entry(name, [later]() -> BodyResult {
      ++*later;
      return {};
    }));
  }
  // The output sink fails partway through the run's report. The run then ends with status 101 and
  // the I/O error on standard error.
  EXPECT_EQ(d.run({"--test-threads", "1"}, entries), 101);
  EXPECT_EQ(d.err.str(), "error: io error when listing tests: " + IoError::os(EPIPE).debug() + "\n");
  // Fewer than three bodies ran, so the write error ended the run before the last test.
  EXPECT_LT(*later, 3);
}

// A sink that the progress monitor's thread writes to while a test body
// reads it.
class SharedSink final : public ByteSink {
 public:
  // Writes and reads both take the mutex, because the monitor thread writes while a test body
  // reads.
  IoStatus write(std::string_view bytes) override {
    std::lock_guard lock(mutex_);
    data_.append(bytes);
    return {};
  }
  // Nothing is buffered, so flushing has nothing to do.
  IoStatus flush() override { return {}; }
  std::string str() const {
    std::lock_guard lock(mutex_);
    return data_;
  }
  // Waits (a minute at most) until the text holds `part`.
  bool wait_for(const std::string& part) const {
    // Polls every 5 ms, up to 12000 times (a minute). It returns false on timeout, so the caller's
    // EXPECT fails instead of the test hanging.
    for (int waited = 0; waited < 60000; waited += 5) {
      if (str().find(part) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

 private:
  // Mutable so that the const str and wait_for can lock it.
  mutable std::mutex mutex_;
  std::string data_;
};

// A run whose standard output and error other threads write to.
struct ProgressRun {
  // TERM and TERMINFO_DIRS point at the usual system terminfo directories, so a description can be
  // found for the status line.
  MapEnvironment env{{"QEL_TEST_EXPERIMENTAL", ""},
                     {"TERM", "xterm"},
                     {"TERMINFO_DIRS", "/usr/share/terminfo:/lib/terminfo"}};
  SharedSink out;
  SharedSink err;
  bool tty = true;
  int run(std::vector<std::string> args, std::vector<TestEntry> entries) {
    args.insert(args.begin(), "hardware_e2e");
    DriverConfig config;
    config.env = &env;
    config.out = &out;
    config.err = &err;
    config.stdout_is_tty = tty;
    // A first draw at once and a redraw every millisecond let the status line appear within tests
    // that last only a few milliseconds.
    config.status_first_draw = std::chrono::milliseconds(0);
    config.status_redraw_period = std::chrono::milliseconds(1);
    return run_driver(args, std::move(entries), config);
  }
};

// The run's report with the times of its result line left out.
std::string without_times(const std::string& text) {
  // Example: "finished in 0.03s" becomes "finished in {time}s". The pattern needs exactly two
  // digits after the point.
  return std::regex_replace(text, std::regex(R"(finished in \d+\.\d\ds)"), "finished in {time}s");
}

// At one worker, as at several: every period, a line naming the running test
// with its time and the count of finished ones; the report is as ever.
TEST(Driver, TheHeartbeatNamesTheRunningTestAtOneWorker) {
  ProgressRun d;
  d.tty = false;
  d.env.set("QEL_TEST_HEARTBEAT", "1");
  // The slow body stays waiting until stderr shows a heartbeat naming it. The run therefore lasts
  // exactly as long as it takes a heartbeat to be written.
  auto slow = [&d]() -> BodyResult {
    const WaitingForTurn waiting("the card lock");
    EXPECT_TRUE(d.err.wait_for("running: slow"));
    return {};
  };
  EXPECT_EQ(d.run({"--test-threads", "1"}, {make_entry("first", pass), make_entry("slow", slow)}), 0);
  // The ^ anchor makes the heartbeat line the first thing on stderr. It shows first finished, slow
  // running, and slow's wait.
  EXPECT_TRUE(std::regex_search(d.err.str(),
                                std::regex(R"(^heartbeat: 1 of 2 finished after \d+s; running: slow \d+s )"
                                           R"(\(waiting for the card lock\)\n)")))
      << d.err.str();
  ProgressRun plain;
  plain.tty = false;
  EXPECT_EQ(plain.run({"--test-threads", "1"}, {make_entry("first", pass), make_entry("slow", pass)}), 0);
  // Apart from times, the report on standard output is the same as a run without heartbeats.
  EXPECT_EQ(without_times(d.out.str()), without_times(plain.out.str()));
  EXPECT_EQ(plain.err.str(), "") << "no heartbeat unless asked for";
}

// At a terminal the status line names the running test, the waiting one as
// waiting, and leaves nothing on the screen: what shows at the end is the
// report of a run without it, which a pipe, or QEL_TEST_PROGRESS=0, gets.
TEST(Driver, TheStatusLineAtATerminalLeavesNoTrace) {
  for (const char* format : {"pretty", "terse"}) {
    for (const char* threads : {"1", "2"}) {
      SCOPED_TRACE(std::string(format) + " at " + threads + " workers");
      ProgressRun d;
      // The body waits until the status line shows it waiting for a card, so at least one line has
      // been drawn before it returns.
      auto waits = [&d]() -> BodyResult {
        const WaitingForTurn waiting("a card");
        EXPECT_TRUE(d.out.wait_for("] waits 0s (waiting for a card)"));
        return {};
      };
      // The ignored test ends as it starts: the results come in one order.
      const std::vector<TestEntry> entries = {make_entry("ignored", pass, true), make_entry("waits", waits)};
      EXPECT_EQ(d.run({"--format", format, "--test-threads", threads}, entries), 0);
      const std::string shown = d.out.str();
      // A carriage return followed by erase-line shows that the status line was drawn and cleared.
      EXPECT_NE(shown.find("\r\x1b[K"), std::string::npos) << shown;
      ProgressRun pipe;
      pipe.tty = false;
      // The piped run forces colour so that its escapes match those of the terminal run.
      EXPECT_EQ(pipe.run({"--format", format, "--test-threads", threads, "--color", "always"}, entries), 0);
      // Compared through screen_rows rather than byte for byte, because the terminal run's text
      // still holds the drawn and erased status line.
      EXPECT_EQ(testing_support::screen_rows(without_times(shown)),
                testing_support::screen_rows(without_times(pipe.out.str())))
          << shown;
      ProgressRun off;
      off.env.set("QEL_TEST_PROGRESS", "0");
      EXPECT_EQ(off.run({"--format", format, "--test-threads", threads}, {make_entry("first", pass)}), 0);
      // QEL_TEST_PROGRESS=0 turns the status line off even at a terminal, so no erase-line
      // sequence is written.
      EXPECT_EQ(off.out.str().find("\x1b[K"), std::string::npos) << off.out.str();
    }
  }
}

TEST(Driver, NoStatusLineBesideAReportForMachines) {
  ProgressRun d;
  auto waits = []() -> BodyResult {
    // Long enough for a line to be drawn, were there one.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return {};
  };
  EXPECT_EQ(d.run({"-Z", "unstable-options", "--format", "json"}, {make_entry("waits", waits)}), 0);
  // JSON output at a terminal gets no status line, so not even a carriage return appears.
  EXPECT_EQ(d.out.str().find('\r'), std::string::npos) << d.out.str();
}

TEST(EntryPoint, WhateverStopsTheSuiteEndsTheProcessWith101AndAReport) {
  // The threadsafe style is used because the driver's runs start threads, which the default
  // fork-based style handles poorly.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A failure stop reaching the entry point ends the process with 101, and its report appears on
  // standard error.
  EXPECT_EXIT(run_entry_point([] { fail("stopped in the suite"); }), testing::ExitedWithCode(101),
              "\nstopped in the suite\n");
  EXPECT_EXIT(run_entry_point([] { throw std::runtime_error("thrown in the suite"); }),
              testing::ExitedWithCode(101), "\nthrown in the suite\n");
  // A thrown value that is not an exception still gets a failure report, with a fixed text.
  EXPECT_EXIT(run_entry_point([] { throw 42; }), testing::ExitedWithCode(101),
              "\na value that carries no text was thrown\n");
  // A normal return flushes standard output and gives 0 without ending the process.
  EXPECT_EQ(run_entry_point([] {}), 0);
}

}  // namespace
}  // namespace runner
