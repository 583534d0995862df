// flaky_test.cpp - black-box tests of retries (QEL_TEST_RETRIES) with stand-ins that fail chosen
// tries: a test that fails its first try only (QEL_STANDIN_FAIL_ONCE), one that fails every try, one
// on a bad card of a pool, one a signal ends in its second try; every console and machine format,
// the JUnit files read back by a JUnit reader and held to the rerun elements' schema, and what a
// rerun of their report files selects.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "blackbox/process.h"
#include "runner/report/peer_tool.h"
#include "runner/runtime/temp_dir_test_support.h"

namespace blackbox {
namespace {

using runner::testing_support::peer_available;
using runner::testing_support::TempDir;
using Env = std::vector<std::pair<std::string, std::string>>;
using Args = std::vector<std::string>;

const std::string kSuite = QEL_SUITE_EXE;
const std::string kReader = std::string(QEL_BLACKBOX_DIR) + "/junit_reader.py";
const std::string kSchema = std::string(QEL_BLACKBOX_DIR) + "/testdata/surefire-reruns.xsd";
const std::string kCompute = "generated_compute_exchange_graph_runs_end_to_end";
const std::string kHost = "generated_host_exchange_graph_runs_end_to_end";
const std::string kSweep = "randomized_exchange_graphs_run_end_to_end";
const std::string kFlakyCounted =
    "flaky: passed on try 2 after failing, which QEL_TEST_FLAKY=fail counts as a failure";

/// What a shell command prints, or a text that names it as failed.
std::string command_output(const std::string& command, const std::string& input = "") {
  const auto run = runner::testing_support::run_peer(command, input);
  return run && run->status == 0 ? run->output : "<" + command + " failed>";
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

bool peers_missing() { return !peer_available("jq") || !peer_available("xmllint"); }

bool reader_missing() {
  const auto run = runner::testing_support::run_peer("/usr/bin/python3 -c 'import junitparser'", "");
  return !run || run->status != 0;
}

/// Whether the JUnit document `text` validates against the schema of the
/// rerun elements.
bool valid_against_schema(const std::string& text) {
  const auto valid = runner::testing_support::run_peer("xmllint --noout --schema " + kSchema + " -", text);
  return valid && valid->status == 0;
}

/// Checks the JUnit file against the schema of the rerun elements, and
/// returns what the JUnit reader makes of it (thread ids masked), nothing
/// when the reader is not installed.
std::optional<std::string> read_junit(const std::string& path) {
  EXPECT_TRUE(valid_against_schema(read_file(path))) << path << " does not validate:\n" << read_file(path);
  if (reader_missing()) return std::nullopt;
  std::string read = normalise(command_output("/usr/bin/python3 " + kReader + " " + path));
  // The suite's properties name the run (host, revision, settings): their
  // own tests check them.
  for (std::size_t at; (at = read.find("\nproperty ")) != std::string::npos;) read.erase(at, read.find('\n', at + 1) - at);
  return read;
}

/// A failed try as the reader prints it: its failure text and, after a line
/// feed, the failure report its log ends with, then the log.
std::string read_try(const std::string& text, const std::string& log) {
  return "stackTrace " + text + "\n" + log + "\nsystem-out " + log + "\n";
}

/// The panic of the host test's runner failing with `status`, as its
/// captured output holds it; `note` is the first panic's line about
/// backtraces.
std::string host_panic(int status, bool note) {
  return "\nthread '" + kHost + "' ({tid}) panicked at tests/hardware_e2e.cpp:18:5:\n"
         "K310 host test runner failed with exit status: " + std::to_string(status) + "\n" +
         (note ? "note: run with `QEL_BACKTRACE=1` environment variable to display a backtrace\n" : "");
}

/// One run of the suite with retries, its JSON and JUnit report files
/// beside the console report, and a directory of the stand-ins' marks.
struct RetriedRun {
  TempDir dir;
  std::string marks = dir.file("marks");
  std::string json = dir.file("retried.json");
  std::string junit = dir.file("run.xml");
  Finished finished;

  RetriedRun() { std::filesystem::create_directory(marks); }

  /// Runs `args` after --ignored with `env`, the report files and `-Z`
  /// allowed.
  void start(const Args& args, Env env) {
    env.emplace_back("QEL_TEST_REPORT", "json:" + json + ",junit:" + junit);
    env.emplace_back("QEL_TEST_EXPERIMENTAL", "1");
    Args all = {"--ignored"};
    all.insert(all.end(), args.begin(), args.end());
    finished = run(kSuite, all, env);
  }

  /// The compute and host tests, the host test failing its first try only:
  /// the compute test has had its first try in an earlier run (whose mark
  /// stays), so it passes at once.
  void start_flaky(const std::string& flaky, Args args = {"--test-threads", "1"}) {
    const Finished first = run(kSuite, {"--ignored", "--exact", kCompute}, {{"QEL_STANDIN_FAIL_ONCE", marks}});
    EXPECT_TRUE(first.exited_with(101)) << first.err;
    args.insert(args.end(), {"--exact", kCompute, kHost});
    start(args, {{"QEL_STANDIN_FAIL_ONCE", marks}, {"QEL_TEST_RETRIES", "1"}, {"QEL_TEST_FLAKY", flaky}});
  }
};

std::size_t occurrences(const std::string& text, const std::string& piece) {
  std::size_t n = 0;
  for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

TEST(Flaky, AFirstTryFailureIsFlakyOnTheConsoleOrAFailureUnderFlakyFail) {
  const std::string try_block = "\nfailures:\n\n---- " + kHost + " stdout (try 1) ----\n" + host_panic(3, true);
  const std::string pretty = "\nrunning 2 tests\ntest " + kCompute + " ... ok\ntest " + kHost +
                             " ... FAILED (try 1), retrying\ntest " + kHost + " ... ";
  const std::string terse =
      "\nrunning 2 tests\n. 1/2\n" + kHost + " --- FAILED (try 1), retrying\n" + kHost + " --- ";
  const std::string flaky_line = "flaky: 1 test: " + kHost + " (try 2)\n\n";
  const std::string passed = "ok (flaky: passed on try 2)\n" + try_block + "\n\nfailures:\n    " + kHost +
                             " (flaky)\n\ntest result: ok. 2 passed; 0 failed; 0 ignored; 0 measured; 4 filtered "
                             "out; finished in {time}s\n\n" + flaky_line;
  const std::string failed = "FAILED (flaky: passed on try 2)\n" + try_block + "\n---- " + kHost +
                             " stdout (try 2) ----\nnote: " + kFlakyCounted + "\n\nfailures:\n    " + kHost +
                             "\n\ntest result: FAILED. 1 passed; 1 failed; 0 ignored; 0 measured; 4 filtered out; "
                             "finished in {time}s\n\n" + flaky_line;
  const struct {
    const char* format;
    const char* flaky;
    int status;
    std::string out;
  } cases[] = {
      {"pretty", "pass", 0, pretty + passed},
      {"terse", "pass", 0, terse + passed},
      {"pretty", "fail", 101, pretty + failed},
      {"terse", "fail", 101, terse + failed},
  };
  for (const auto& c : cases) {
    RetriedRun retried;
    retried.start_flaky(c.flaky, {"--test-threads", "1", "--format", c.format});
    const std::string what = std::string(c.format) + " with QEL_TEST_FLAKY=" + c.flaky;
    EXPECT_TRUE(retried.finished.exited_with(c.status)) << what << ": " << retried.finished.err;
    EXPECT_EQ(normalise(retried.finished.out), c.out) << what;
    // Three runners: the compute test's, and the host test's first try and
    // its pass.
    const std::string& err = retried.finished.err;
    EXPECT_EQ(occurrences(err, "qel-hardware-e2e: "), 1u) << what << ": " << err;
    EXPECT_EQ(occurrences(err, "qel-host-e2e: "), 2u) << what << ": " << err;
    EXPECT_EQ(occurrences(err, " rehearsing failure: first try\nqel-host-e2e: "), 1u) << what << ": " << err;
    EXPECT_EQ(occurrences(err, "rehearsing"), 1u) << what << ": " << err;
  }
}

// The JSON stream and file, the CI JUnit file and the JUnit document on
// standard output of a flaky test, counted as passed and as failed.
TEST(Flaky, AFirstTryFailureInTheMachineReports) {
  if (peers_missing()) GTEST_SKIP() << "jq or xmllint is not installed";
  // Each result and try with what it says of its tries; the suite's counts.
  const std::string results =
      "jq -c 'select(.event != \"started\") | if .type == \"suite\" then [.event, .passed, .failed, .flaky] "
      "else [.name, .event, .try, .tries, .flaky, .message, .exec_time != null, "
      "(.stdout // \"\" | contains(\"exit status: 3\"))] end'";
  const std::string first_try = "[\"" + kHost + "\",\"retried\",1,null,null,"
                                "\"K310 host test runner failed with exit status: 3\",TIMED,true]\n";
  const struct {
    const char* flaky;
    int status;
    std::string events;
    std::string junit_read;
  } cases[] = {
      {"pass", 0,
       "[\"" + kCompute + "\",\"ok\",null,null,null,null,TIMED,false]\n" + first_try + "[\"" + kHost +
           "\",\"ok\",null,2,true,null,TIMED,false]\n[\"ok\",2,0,1]\n",
       "attributes hardware_e2e tests=2 failures=0 errors=0 skipped=0\n"
       "elements tests=2 failures=0 errors=0 skipped=0\n"
       "flakyFailure " + kHost + "\nmessage K310 host test runner failed with exit status: 3\ntype failure\n"
           + read_try("K310 host test runner failed with exit status: 3", host_panic(3, true))},
      {"fail", 101,
       "[\"" + kCompute + "\",\"ok\",null,null,null,null,TIMED,false]\n" + first_try + "[\"" + kHost +
           "\",\"failed\",null,2,true,\"" + kFlakyCounted + "\",TIMED,false]\n[\"failed\",1,1,1]\n",
       "attributes hardware_e2e tests=2 failures=1 errors=0 skipped=0\n"
       "elements tests=2 failures=1 errors=0 skipped=0\n"
       "failed " + kHost + "\nmessage " + kFlakyCounted + "\ntext " + kFlakyCounted + "\n"
       "rerunFailure " + kHost + "\nmessage K310 host test runner failed with exit status: 3\ntype failure\n"
           + read_try("K310 host test runner failed with exit status: 3", host_panic(3, true))},
  };
  const auto timed = [](std::string text, bool on) {
    for (std::size_t at; (at = text.find("TIMED")) != std::string::npos;) text.replace(at, 5, on ? "true" : "false");
    return text;
  };
  for (const auto& c : cases) {
    RetriedRun retried;
    retried.start_flaky(c.flaky, {"--test-threads", "1", "-Zunstable-options", "--format", "json"});
    const std::string what = std::string("QEL_TEST_FLAKY=") + c.flaky;
    EXPECT_TRUE(retried.finished.exited_with(c.status)) << what << ": " << retried.finished.err;
    EXPECT_EQ(command_output(results, retried.finished.out), timed(c.events, false)) << what << ": the stream";
    EXPECT_EQ(command_output(results + " " + retried.json), timed(c.events, true)) << what << ": the file";

    const std::string host = "//testcase[@name=\"" + kHost + "\"]";
    const bool counted = std::string(c.flaky) == "fail";
    EXPECT_EQ(command_output("xmllint --xpath 'concat(count(" + host + "/failure), count(" + host +
                             "/flakyFailure), count(" + host + "/rerunFailure))' " + retried.junit),
              counted ? "101\n" : "010\n")
        << what;
    if (const auto read = read_junit(retried.junit)) {
      EXPECT_EQ(*read, c.junit_read) << what;
    }

    // The document on standard output holds the final results only.
    RetriedRun document;
    document.start_flaky(c.flaky, {"--test-threads", "1", "-Zunstable-options", "--format", "junit"});
    EXPECT_TRUE(document.finished.exited_with(c.status)) << what << ": " << document.finished.err;
    EXPECT_EQ(command_output("xmllint --xpath 'concat(count(//testcase), count(//failure), count(//flakyFailure), "
                             "count(//rerunFailure))' -",
                             document.finished.out),
              counted ? "2100\n" : "2000\n")
        << what << ": " << document.finished.out;
    EXPECT_TRUE(valid_against_schema(document.finished.out)) << what << ": " << document.finished.out;
  }
}

TEST(Flaky, AFailureOnEveryTryIsOneFailureWithItsEarlierTries) {
  if (peers_missing()) GTEST_SKIP() << "jq or xmllint is not installed";
  RetriedRun retried;
  retried.start({"--test-threads", "1", "--exact", kHost}, {{"QEL_STANDIN_EXIT", "2"}, {"QEL_TEST_RETRIES", "2"}});
  EXPECT_TRUE(retried.finished.exited_with(101)) << retried.finished.err;
  const std::string block = "\n---- " + kHost + " stdout (try ";
  EXPECT_EQ(normalise(retried.finished.out),
            "\nrunning 1 test\ntest " + kHost + " ... FAILED (try 1), retrying\ntest " + kHost +
                " ... FAILED (try 2), retrying\ntest " + kHost + " ... FAILED (try 3)\n\nfailures:\n" + block +
                "1) ----\n" + host_panic(2, true) + block + "2) ----\n" + host_panic(2, false) + block +
                "3) ----\n" + host_panic(2, false) + "\n\nfailures:\n    " + kHost +
                "\n\ntest result: FAILED. 0 passed; 1 failed; 0 ignored; 0 measured; 5 filtered out; finished in "
                "{time}s\n\nflaky: 0 tests\n\n");
  EXPECT_EQ(command_output("jq -c 'select(.type == \"test\" and .event != \"started\") | [.event, .try, .tries, "
                           ".flaky]' " + retried.json),
            "[\"retried\",1,null,null]\n[\"retried\",2,null,null]\n[\"failed\",null,3,null]\n");
  EXPECT_EQ(command_output("jq -c 'select(.type == \"suite\" and .event != \"started\") | [.event, .flaky]' " +
                           retried.json),
            "[\"failed\",0]\n");
  EXPECT_EQ(command_output("xmllint --xpath 'concat(count(//failure), count(//rerunFailure), count(//flakyFailure))' " +
                           retried.junit),
            "120\n");
  const std::optional<std::string> read = read_junit(retried.junit);
  if (!read) return;
  const std::string rerun_failure =
      "rerunFailure " + kHost + "\nmessage K310 host test runner failed with exit status: 2\ntype failure\n";
  const std::string text = "K310 host test runner failed with exit status: 2";
  EXPECT_EQ(*read,
            "attributes hardware_e2e tests=1 failures=1 errors=0 skipped=0\n"
            "elements tests=1 failures=1 errors=0 skipped=0\n"
            "failed " + kHost + "\nmessage K310 host test runner failed with exit status: 2\n"
            "text K310 host test runner failed with exit status: 2\n" + host_panic(2, false) + "\n" +
                rerun_failure + read_try(text, host_panic(2, true)) + rerun_failure + read_try(text, host_panic(2, false)));
}

// Each retry takes a card of the pool the test has not failed on while
// there is one: the first try fails on card 0 (a first try, or the bad
// card), a second failure on the bad card 1 sends the third try on.
TEST(Flaky, ARetryTakesACardTheTestHasNotFailedOn) {
  if (peers_missing()) GTEST_SKIP() << "jq or xmllint is not installed";
  const struct {
    const char* cards;
    const char* bad;
    bool fail_once;
    const char* retries;
    const char* tries;  // of the flaky line
    const char* events;  // each try's event and card
    const char* properties;
    const char* why;
  } cases[] = {
      {"0,1,2", "0", false, "1", "try 2: failed on card 0, passed on card 1", "retried 0\nok 1\n",
       "<property name=\"k310.card\" value=\"1\"/>\n<property name=\"k310.card.try.1\" value=\"0\"/>\n",
       "the bad card, then the next"},
      {"0,1,2", "1", true, "2", "try 3: failed on cards 0 and 1, passed on card 2", "retried 0\nretried 1\nok 2\n",
       "<property name=\"k310.card\" value=\"2\"/>\n<property name=\"k310.card.try.1\" value=\"0\"/>\n"
       "<property name=\"k310.card.try.2\" value=\"1\"/>\n",
       "two cards failed on, then the third"},
      {"0,1", "1", true, "2", "try 3: failed on cards 0 and 1, passed on card 0", "retried 0\nretried 1\nok 0\n",
       "<property name=\"k310.card\" value=\"0\"/>\n<property name=\"k310.card.try.1\" value=\"0\"/>\n"
       "<property name=\"k310.card.try.2\" value=\"1\"/>\n",
       "failed on every card, any card again"},
  };
  for (const auto& c : cases) {
    RetriedRun retried;
    Env env = {{"QEL_K310_CARDS", c.cards}, {"QEL_K310_LOCK_DIR", retried.dir.path()},
               {"QEL_STANDIN_BAD_CARD", c.bad}, {"QEL_TEST_RETRIES", c.retries}};
    if (c.fail_once) env.emplace_back("QEL_STANDIN_FAIL_ONCE", retried.marks);
    retried.start({"--test-threads", "1", "--exact", kHost}, env);
    EXPECT_TRUE(retried.finished.exited_with(0)) << c.why << ": " << retried.finished.err;
    const std::string out = retried.finished.out;
    EXPECT_TRUE(out.ends_with("\nflaky: 1 test: " + kHost + " (" + c.tries + ")\n\n")) << c.why << ": " << out;
    EXPECT_EQ(command_output("jq -r 'select(.type == \"test\" and .event != \"started\") | \"\\(.event) \\(.card)\"' " +
                             retried.json),
              c.events)
        << c.why;
    EXPECT_EQ(command_output("xmllint --xpath '//testcase/properties/property' " + retried.junit), c.properties)
        << c.why;
    if (const auto read = read_junit(retried.junit)) {
      EXPECT_TRUE(read->starts_with("attributes hardware_e2e tests=1 failures=0 errors=0 skipped=0\n"
                                    "elements tests=1 failures=0 errors=0 skipped=0\nflakyFailure "))
          << c.why << ": " << *read;
    }
  }
}

// The sweep's three seeds are three configurations of its runner, and the
// sweep stops at its first failing seed: each try fails at the next seed.
TEST(Flaky, TheSeedSweepFailsATryForEachOfItsSeeds) {
  if (peers_missing()) GTEST_SKIP() << "jq or xmllint is not installed";
  const std::string seeds = "0x51454c2d53544143\n0x6a09e667f3bcc909\n0xbb67ae8584caa73b\n";
  for (const auto& [retries, status, verdict, elements] :
       {std::tuple("3", 0, " ... ok (flaky: passed on try 4)\n", "failures=0 errors=0 skipped=0\nflakyFailure "),
        std::tuple("2", 101, " ... FAILED (try 3)\n", "failures=1 errors=0 skipped=0\nfailed ")}) {
    RetriedRun retried;
    retried.start({"--exact", kSweep}, {{"QEL_STANDIN_FAIL_ONCE", retried.marks}, {"QEL_TEST_RETRIES", retries}});
    EXPECT_TRUE(retried.finished.exited_with(status)) << retries << ": " << retried.finished.err;
    EXPECT_NE(retried.finished.out.find("\ntest " + kSweep + verdict), std::string::npos) << retried.finished.out;
    // The seed of each failed try, from its message.
    EXPECT_EQ(command_output("jq -r 'select(.type == \"test\" and (.event == \"retried\" or .event == \"failed\")) "
                             "| .message // .stdout | capture(\"for seed (?<s>0x[0-9a-f]+)\").s' " + retried.json),
              seeds)
        << retries;
    if (const auto read = read_junit(retried.junit)) {
      EXPECT_NE(read->find("\nelements tests=1 " + std::string(elements)), std::string::npos) << *read;
      EXPECT_EQ(occurrences(*read, "\nflakyFailure ") + occurrences(*read, "\nrerunFailure "), status == 0 ? 3u : 2u)
          << *read;
    }
  }
}

// SIGTERM while a retried test's second try hangs: its case in the JUnit
// file is the error of the try the signal ended with the failed first try
// beside it, and a rerun of either file selects the test.
TEST(Flaky, ASignalDuringARetryKeepsTheFailedTriesBesideTheError) {
  if (peers_missing()) GTEST_SKIP() << "jq or xmllint is not installed";
  RetriedRun retried;
  const std::string err = retried.dir.file("err");
  const pid_t pid = start_in_background(kSuite, {"--ignored", "--exact", kHost},
                                        {{"QEL_STANDIN_FAIL_ONCE", retried.marks},
                                         {"QEL_STANDIN_HANG", "1"},
                                         {"QEL_TEST_RETRIES", "1"},
                                         {"QEL_TEST_REPORT", "json:" + retried.json + ",junit:" + retried.junit}},
                                        err);
  // Hang guard: a minute for the first try to be reported and the second
  // try's runner to hang.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while ((read_file(retried.json).find("\"event\": \"retried\"") == std::string::npos ||
          read_file(err).find(" rehearsing failure: hang\n") == std::string::npos) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid, SIGTERM);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status << read_file(err);
  EXPECT_EQ(command_output("xmllint --xpath 'concat(count(//error[@message=\"interrupted by signal 15 (SIGTERM)\"]), "
                           "count(//rerunFailure), count(//failure), count(//flakyFailure))' " + retried.junit),
            "1100\n")
      << read_file(retried.junit);
  if (const auto read = read_junit(retried.junit)) {
    EXPECT_EQ(*read,
              "attributes hardware_e2e tests=1 failures=0 errors=1 skipped=0\n"
              "elements tests=1 failures=0 errors=1 skipped=0\n"
              "error " + kHost + "\nmessage interrupted by signal 15 (SIGTERM)\ntext interrupted by signal 15 (SIGTERM)\n"
              "rerunFailure " + kHost + "\nmessage K310 host test runner failed with exit status: 3\ntype failure\n"
                  + read_try("K310 host test runner failed with exit status: 3", host_panic(3, true)));
  }
  for (const std::string& file : {retried.json, retried.junit}) {
    const Finished listed = run(kSuite, {"--list"}, {{"QEL_TEST_RERUN", file}});
    EXPECT_EQ(listed.out, kHost + ": test\n\n1 test, 0 benchmarks\n") << file << ": " << listed.err;
  }
}

// QEL_TEST_RERUN reads a test that failed every try as failed, and a flaky
// one as what it counted as.
TEST(Flaky, ARerunSelectsWhatFailedInTheEndAndNoFlakyPass) {
  const std::string none = "0 tests, 0 benchmarks\n";
  const struct {
    const char* run;
    int status;
    std::string listed;
    const char* elements;  // as the JUnit reader counts them
  } cases[] = {
      {"failing", 101, kSweep + ": test\n\n1 test, 0 benchmarks\n", "elements tests=2 failures=1 errors=0 skipped=0\n"},
      {"flaky pass", 0, none, "elements tests=2 failures=0 errors=0 skipped=0\n"},
      {"flaky fail", 101, kHost + ": test\n\n1 test, 0 benchmarks\n", "elements tests=2 failures=1 errors=0 skipped=0\n"},
  };
  for (const auto& c : cases) {
    RetriedRun retried;
    const std::string kind = c.run;
    if (kind == "failing") {
      // The sweep fails at its second seed on every try; the host test,
      // whose runner has no seed, passes.
      retried.start({"--test-threads", "2", "--exact", kHost, kSweep},
                    {{"QEL_STANDIN_ONLY_SEED", "0x6a09e667f3bcc909"},
                     {"QEL_STANDIN_EXIT", "2"},
                     {"QEL_TEST_RETRIES", "2"}});
    } else {
      retried.start_flaky(kind == "flaky pass" ? "pass" : "fail", {"--test-threads", "2"});
    }
    EXPECT_TRUE(retried.finished.exited_with(c.status)) << kind << ": " << retried.finished.err;
    if (const auto read = read_junit(retried.junit)) {
      EXPECT_NE(read->find(c.elements), std::string::npos) << kind << ": " << *read;
    }
    for (const std::string& file : {retried.json, retried.junit}) {
      const Finished listed = run(kSuite, {"--list"}, {{"QEL_TEST_RERUN", file}});
      EXPECT_TRUE(listed.exited_with(0)) << listed.err;
      EXPECT_EQ(listed.out, c.listed) << kind << ": " << file;
    }
  }
  // A rerun of a flaky pass says why it runs nothing.
  RetriedRun flaky;
  flaky.start_flaky("pass");
  const Finished nothing = run(kSuite, {"--ignored"}, {{"QEL_TEST_RERUN", flaky.junit}});
  EXPECT_TRUE(nothing.exited_with(0)) << nothing.err;
  EXPECT_EQ(nothing.err, "warning: no test selected: QEL_TEST_RERUN's file `" + flaky.junit +
                             "` holds no failed or interrupted test\n");
}

}  // namespace
}  // namespace blackbox
