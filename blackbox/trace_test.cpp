// trace_test.cpp - black-box tests of the run's timeline (QEL_TEST_REPORT=trace:PATH), read back with
// jq: the suite on a pool of cards with retries and the seed sweep's three runners, the card lock
// contended, a soak, and a run SIGTERM stops with a runner running and a test waiting for the lock.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "blackbox/chatty_runners.h"
#include "blackbox/process.h"
#include "runner/report/trace_test_support.h"
#include "runner/runtime/temp_dir_test_support.h"

namespace blackbox {
namespace {

using runner::testing_support::jq_over;
using runner::testing_support::trace_shape;
using runner::testing_support::TempDir;

const std::string kSuite = QEL_SUITE_EXE;
const std::string kCompute = "generated_compute_exchange_graph_runs_end_to_end";
const std::string kHost = "generated_host_exchange_graph_runs_end_to_end";
const std::string kSweep = "randomized_exchange_graphs_run_end_to_end";

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

bool jq_missing() { return !runner::testing_support::peer_available("jq"); }

// Six tests on three workers and two cards, each failing its first try
// (the sweep one try per seed) and retried until it passes: the trace's
// tries are the JSON file's, each with its card and a card wait, its
// runners inside it, the sweep's last try with its three seeds.
TEST(Trace, APoolWithRetriesAndTheSeedSweepInTheTimeline) {
  if (jq_missing()) GTEST_SKIP() << "jq is not installed";
  const TempDir dir;
  const std::string marks = dir.file("marks");
  std::filesystem::create_directory(marks);
  const std::string trace = dir.file("run.trace.json");
  const std::string json = dir.file("run.json");
  const Finished f = run(kSuite, {"--ignored", "--test-threads", "3"},
                         {{"QEL_K310_CARDS", "a,b"},
                          {"QEL_K310_LOCK_DIR", dir.path()},
                          {"QEL_STANDIN_FAIL_ONCE", marks},
                          {"QEL_STANDIN_DELAY_MS", "100"},
                          {"QEL_TEST_RETRIES", "3"},
                          {"QEL_TEST_REPORT", "json:" + json + ",junit:" + dir.file("run.xml") + ",trace:" + trace}});
  ASSERT_TRUE(f.exited_with(0)) << f.err;
  ASSERT_EQ(trace_shape(trace), "whole") << read_file(trace);

  // Every try, its number, card and outcome, as the JSON file has them.
  const std::string json_tries = jq_over(
      "[inputs | select(.type == \"test\" and .event != \"started\") | [.name, (.try // .tries // 1), .card, "
      "(if .event == \"retried\" then \"failed\" else .event end)]] | sort",
      "-n " + json);
  EXPECT_EQ(jq_over("[.traceEvents[] | select(.cat == \"test\") | [.name, .args.try, .args.card, .args.outcome]] | "
                    "sort",
                    trace),
            json_tries);
  EXPECT_EQ(jq_over("[.traceEvents[] | select(.cat == \"test\")] | length", trace), "14\n")
      << "five tests of two tries, the sweep's four";
  // Within each try (by its track and time): its card wait first, then its
  // runners, the sweep's try k with k of them but the last (three); each
  // ended with status 3 or, in the last try, 0.
  const std::string per_try = jq_over(
      ".traceEvents as $e | [$e[] | select(.cat == \"test\") | . as $t | [$e[] | select(.tid == $t.tid and "
      ".cat != \"test\" and .ph == \"X\" and .ts >= $t.ts and .ts + .dur <= $t.ts + $t.dur)] as $in | "
      "[$t.name, $t.args.try, [$in[] | .cat], ($in | map(select(.cat == \"runner\") | .args.ended) | last), "
      "($in | map(select(.cat == \"runner\")) | all(.args.pid > 0))]] | sort | map(select(.[0] == \"" + kSweep +
          "\" or .[0] == \"" + kHost + "\"))",
      trace);
  EXPECT_EQ(per_try,
            "[[\"" + kHost + "\",1,[\"wait\",\"runner\"],\"exit status: 3\",true],[\"" + kHost +
                "\",2,[\"wait\",\"runner\"],\"exit status: 0\",true],[\"" + kSweep +
                "\",1,[\"wait\",\"runner\"],\"exit status: 3\",true],[\"" + kSweep +
                "\",2,[\"wait\",\"runner\",\"runner\"],\"exit status: 3\",true],[\"" + kSweep +
                "\",3,[\"wait\",\"runner\",\"runner\",\"runner\"],\"exit status: 3\",true],[\"" + kSweep +
                "\",4,[\"wait\",\"runner\",\"runner\",\"runner\"],\"exit status: 0\",true]]\n");
  EXPECT_EQ(jq_over("[.traceEvents[] | select(.cat == \"runner\" and .name == \"qel-randomized-e2e\") | .args.seed] "
                    "| [.[-3:], (.[-3:] | unique | length), (map(select(. == null)) | length)]",
                    trace),
            "[[\"0x51454c2d53544143\",\"0x6a09e667f3bcc909\",\"0xbb67ae8584caa73b\"],3,0]\n")
      << "the last try's three seeds, and every sweep runner names its seed";
  EXPECT_EQ(jq_over("[.traceEvents[] | select(.cat == \"runner\" and .name != \"qel-randomized-e2e\") | "
                    ".args.seed] | unique",
                    trace),
            "[null]\n")
      << "a runner whose launch sets no seed names none";
  // Three workers, two cards: some test waited for a card until another
  // track's runner had ended and its card came back.
  EXPECT_EQ(jq_over(".traceEvents as $e | [$e[] | select(.cat == \"wait\")] | any(. as $w | any($e[] | "
                    "select(.cat == \"runner\" and .tid != $w.tid); .ts >= $w.ts and .ts + .dur <= $w.ts + $w.dur))",
                    trace),
            "true\n");
  EXPECT_EQ(jq_over("[.traceEvents[] | select(.ph != \"M\") | .tid] | unique", trace), "[0,1,2,3]\n");
  EXPECT_EQ(jq_over("[.traceEvents[] | select(.cat == \"run\") | [.name, .args.outcome, .args.passed]]", trace),
            "[[\"hardware_e2e\",\"ok\",6]]\n");
  EXPECT_EQ(jq_over(".otherData | [(.host | length > 0), (.kernel | length > 0)]", trace), "[true,true]\n");
}

// Two workers and the card lock: each test's wait for the lock is a span,
// and one of them lasts until the other test's runner has ended.
TEST(Trace, AContendedCardLockShowsAsWaits) {
  if (jq_missing()) GTEST_SKIP() << "jq is not installed";
  const TempDir dir;
  const std::string trace = dir.file("lock.trace.json");
  const Finished f = run(kSuite, {"--ignored", "--test-threads", "2", "--exact", kCompute, kHost},
                         {{"QEL_K310_LOCK", dir.file("k310.lock")},
                          {"QEL_STANDIN_DELAY_MS", "200"},
                          {"QEL_TEST_REPORT", "trace:" + trace}});
  ASSERT_TRUE(f.exited_with(0)) << f.err;
  ASSERT_EQ(trace_shape(trace), "whole") << read_file(trace);
  EXPECT_EQ(jq_over("[.traceEvents[] | select(.cat == \"wait\") | .name]", trace),
            "[\"waiting for the card lock\",\"waiting for the card lock\"]\n");
  EXPECT_EQ(jq_over(".traceEvents as $e | [$e[] | select(.cat == \"wait\")] | any(. as $w | any($e[] | "
                    "select(.cat == \"runner\" and .tid != $w.tid); .ts + .dur <= $w.ts + $w.dur))",
                    trace),
            "true\n");
}

// A soak's passes follow each other: a run span per pass on track 0, the
// test's tries on track 1 inside them.
TEST(Trace, ASoaksPassesFollowEachOther) {
  if (jq_missing()) GTEST_SKIP() << "jq is not installed";
  const TempDir dir;
  const std::string trace = dir.file("soak.trace.json");
  const Finished f = run(kSuite, {"--ignored", "--exact", kCompute},
                         {{"QEL_TEST_REPEAT", "3"}, {"QEL_TEST_REPORT", "trace:" + trace}});
  ASSERT_TRUE(f.exited_with(0)) << f.err;
  ASSERT_EQ(trace_shape(trace), "whole") << read_file(trace);
  EXPECT_EQ(jq_over("[.traceEvents[] | select(.cat == \"run\" or .cat == \"test\") | [.name, .tid]] | map(.[1])",
                    trace),
            "[1,0,1,0,1,0]\n");
  EXPECT_EQ(jq_over("[.traceEvents[] | select(.cat == \"run\") | .name]", trace),
            "[\"pass 1\",\"pass 2\",\"pass 3\"]\n");
}

/// Whether `path` comes to hold `text` within a minute.
bool comes_to_hold(const std::string& path, const std::string& text) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (read_file(path).find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// SIGTERM while one test's runner runs and holds the card lock and the
// other test waits for it: the file is whole, both tests' tries end at the
// interrupt, the runner and the wait too.
TEST(Trace, SigtermCompletesTheTimelineWithTheInterrupt) {
  if (jq_missing()) GTEST_SKIP() << "jq is not installed";
  const ChattyRunners runners;
  const std::string trace = runners.file("stopped.trace.json");
  const std::string ready = runners.file("ready");
  const std::string err = runners.file("err");
  const pid_t pid = start_in_background(kSuite, {"--ignored", "--test-threads", "2", "--exact", kCompute, kHost},
                                        runners.env({{"QEL_K310_LOCK", runners.file("k310.lock")},
                                                     {"QEL_TEST_HEARTBEAT", "1"},
                                                     {"CHATTY_READY", ready},
                                                     {"CHATTY_SLEEP_MS", "120000"},
                                                     {"QEL_TEST_REPORT", "trace:" + trace}}),
                                        err);
  const bool started = comes_to_hold(ready, "ready\n") && comes_to_hold(err, "(waiting for the card lock)");
  ::kill(pid, SIGTERM);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  ASSERT_TRUE(started) << read_file(err);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  ASSERT_EQ(trace_shape(trace), "whole") << read_file(trace);
  EXPECT_EQ(jq_over("[.traceEvents[] | select(.ph == \"i\") | [.name, .s, .args.signal, (.args.running | sort)]]",
                    trace),
            "[[\"interrupted by signal 15 (SIGTERM)\",\"g\",15,[\"" + kCompute + "\",\"" + kHost + "\"]]]\n");
  // What ran at the signal ends at the interrupt: both tests, the runner
  // (still running then) and the wait for the lock.
  EXPECT_EQ(jq_over("(.traceEvents[] | select(.ph == \"i\") | .ts) as $at | [.traceEvents[] | select(.ph == \"X\" "
                    "and .cat != \"run\") | [.cat, .args.outcome // .args.ended, .ts + .dur == $at, "
                    "(.args.pid // 1) > 0]] | sort",
                    trace),
            "[[\"runner\",\"running when interrupted by signal 15 (SIGTERM)\",true,true],"
            "[\"test\",\"interrupted\",true,true],[\"test\",\"interrupted\",true,true],"
            "[\"wait\",null,false,true],[\"wait\",null,true,true]]\n")
      << read_file(trace);
  EXPECT_EQ(jq_over("[.traceEvents[] | select(.cat == \"run\") | .args.outcome]", trace), "[\"interrupted\"]\n");
}

}  // namespace
}  // namespace blackbox
