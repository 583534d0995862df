// trace_file_test.cpp - the run's timeline as trace viewers read it: tracks, tries, runners and waits, soaks, a signal.
#include "runner/report/trace_file.h"

#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "runner/report/trace_test_support.h"
#include "runner/runtime/temp_dir_test_support.h"
#include "runner/runtime/test_activity.h"
#include "runner/runtime/test_scope.h"

namespace runner {
namespace {

using testing_support::jq_over;
using testing_support::trace_shape;

// Reads the file as bytes; a path that cannot be opened gives an empty string, which the first
// checks below rely on.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// A descriptor with only its name set, which is all the report's events need in these tests.
TestDescriptor named(std::string name) {
  TestDescriptor desc;
  desc.name = std::move(name);
  return desc;
}

// With `soak` the report holds every pass and names each run span "pass N", as the soak test
// expects. The first test expects `otherData` to end up with host, kernel and shard keys: kernel
// is not given here, and host appears only once.
TraceFileOptions options(bool soak = false) {
  TraceFileOptions o;
  o.suite_name = "hardware_e2e";
  o.numbered_passes = soak;
  o.metadata = trace_metadata({{"shard", "1 of 2"}, {"host", "a second host"}});
  return o;
}

// On failure the expectation shows the error's debug text and null comes back, so each caller's
// ASSERT_TRUE ends the test there.
std::unique_ptr<TraceFileReport> created(const std::string& path, bool soak = false) {
  IoResult<std::unique_ptr<TraceFileReport>> report = TraceFileReport::create(path, options(soak));
  EXPECT_TRUE(report.ok()) << report.error().debug();
  return report.ok() ? std::move(report.value()) : nullptr;
}

/// One try of a test as its thread records it: a wait for a card, the card,
/// then a runner that ends with `ended`.
void recorded_try(const std::string& test, std::size_t number, const std::string& card, const std::string& ended) {
  // Tries count from 1; `number` also feeds the runner's seed and pid below, so try 2 shows as
  // seed "0x2" with pid 1002.
  const TracedTry traced(test, number);
  const TestScope scope;
  {
    // The wait closes at the end of this block, before the card is set, so its span lies inside
    // the try's span and is named "waiting for a card".
    const WaitingForTurn waiting("a card");
  }
  set_test_card(card);
  TracedSpan runner(TraceSpan::Kind::Runner, "qel-host-e2e", "0x" + std::to_string(number));
  // The pid is 1000 plus the try number: 1001 for any first try, as the runner query in the first
  // test expects.
  trace_runner_started(1000 + static_cast<long long>(number));
  // `ended` becomes the runner span's `args.ended`, e.g. "exit status: 3" for b's failing first
  // try.
  runner.ended(ended);
}

TestOutcome on_card(TestOutcome outcome, std::string card, std::size_t tries = 1) {
  outcome.card = std::move(card);
  outcome.tries = tries;
  return outcome;
}

// Only the tests that read the trace through jq skip without it; the FIFO test runs anywhere.
bool jq_missing() { return !testing_support::peer_available("jq"); }

// Three tests on two workers, one retried and one ignored: each takes the
// lowest free track, each try is a span with its waits and runners inside.
TEST(TraceFile, TestsTakeTheLowestFreeTrackAndHoldTheirTriesRunnersAndWaits) {
  if (jq_missing()) GTEST_SKIP() << "jq is not installed";
  const testing_support::TempDir dir;
  const std::string path = dir.file("run.trace.json");
  auto report = created(path);
  ASSERT_TRUE(report);
  // Creating the report leaves the new file empty; the document first appears at on_run_start.
  EXPECT_EQ(read_file(path), "") << "nothing is published before the run starts";
  RunState state;
  state.total = 4;
  // Right after the start the file is already a document: three metadata events and nothing else.
  // The seed 7 given here comes back as the run span's `shuffle_seed`.
  ASSERT_TRUE(report->on_run_start(4, 7u).ok());
  EXPECT_EQ(jq_over(".traceEvents | map(.ph)", path), "[\"M\",\"M\",\"M\"]\n") << "a trace without events at once";

  // a and b start together, so a holds track 1 and b track 2 until each has its final result.
  ASSERT_TRUE(report->on_test_start(named("a")).ok());
  ASSERT_TRUE(report->on_test_start(named("b")).ok());
  recorded_try("a", 1, "c0", "exit status: 0");
  recorded_try("b", 1, "c1", "exit status: 3");
  ASSERT_TRUE(report->on_test_result(named("a"), on_card(TestOutcome::ok(), "c0"), {}, "", state).ok());
  // A retry keeps b on track 2: its second try, below, lands there too, with try 2.
  ASSERT_TRUE(
      report->on_test_retried(named("b"), on_card(TestOutcome::failed("exit status: 3"), "c1"), {}, "", state).ok());
  // a's result freed track 1, so c takes it rather than opening track 3.
  ASSERT_TRUE(report->on_test_start(named("c")).ok());
  // The timeout becomes an instant event scoped to a thread ("s": "t"), on c's track, with c's
  // name in its args.
  ASSERT_TRUE(report->on_test_timeout(named("c")).ok());
  recorded_try("c", 1, "c0", "exit status: 0");
  recorded_try("b", 2, "c0", "exit status: 0");
  ASSERT_TRUE(report->on_test_result(named("c"), on_card(TestOutcome::ok(), "c0"), {}, "", state).ok());
  TestOutcome flaky = on_card(TestOutcome::ok(), "c0", 2);
  flaky.flaky = true;
  // The flaky pass is written on its own try span as `flaky: true` with `try: 2`; the failed first
  // try stays a separate span.
  ASSERT_TRUE(report->on_test_result(named("b"), flaky, {}, "", state).ok());
  // A test with no recorded try still gets a test span, on the lowest free track 1, with try 1 and
  // no card.
  ASSERT_TRUE(report->on_test_start(named("ignored")).ok());
  ASSERT_TRUE(report->on_test_result(named("ignored"), TestOutcome::ignored(), {}, "", state).ok());
  // These counts reach the run span's args only at on_run_finish: tests 4, passed 3, ignored 1,
  // failed 0.
  state.passed = 3;
  state.ignored = 1;
  ASSERT_TRUE(report->on_run_finish(state).ok());

  EXPECT_EQ(trace_shape(path), "whole") << read_file(path);
  // Test spans come in the order their results arrived, so b's failed first try precedes c and its
  // passing second try follows c.
  EXPECT_EQ(jq_over("[.traceEvents[] | select(.cat == \"test\") | [.name, .tid, .args.outcome, .args.try, "
                    ".args.card, .args.flaky]]",
                    path),
            "[[\"a\",1,\"ok\",1,\"c0\",null],[\"b\",2,\"failed\",1,\"c1\",null],[\"c\",1,\"ok\",1,\"c0\",null],"
            "[\"b\",2,\"ok\",2,\"c0\",true],[\"ignored\",1,\"ignored\",1,null,null]]\n");
  EXPECT_EQ(jq_over("[.traceEvents[] | select(.cat == \"runner\") | [.name, .tid, .args.pid, .args.seed, "
                    ".args.ended]]",
                    path),
            "[[\"qel-host-e2e\",1,1001,\"0x1\",\"exit status: 0\"],[\"qel-host-e2e\",2,1001,\"0x1\",\"exit status: "
            "3\"],[\"qel-host-e2e\",1,1001,\"0x1\",\"exit status: 0\"],[\"qel-host-e2e\",2,1002,\"0x2\",\"exit "
            "status: 0\"]]\n");
  EXPECT_EQ(jq_over("[.traceEvents[] | select(.cat == \"wait\") | .name] | unique", path),
            "[\"waiting for a card\"]\n");
  EXPECT_EQ(jq_over("[.traceEvents[] | select(.ph == \"i\") | [.name, .s, .tid, .args.test]]", path),
            "[[\"running for over 60 seconds\",\"t\",1,\"c\"]]\n");
  EXPECT_EQ(jq_over("[.traceEvents[] | select(.cat == \"run\") | [.name, .tid, .args]]", path),
            "[[\"hardware_e2e\",0,{\"outcome\":\"ok\",\"tests\":4,\"passed\":3,\"failed\":0,\"ignored\":1,"
            "\"measured\":0,\"filtered_out\":0,\"shuffle_seed\":7}]]\n");
  // The process is named after the suite; track 0 is "run" and each track a test used is "worker
  // N", two here.
  EXPECT_EQ(jq_over("[.traceEvents[] | select(.ph == \"M\" and .name != \"thread_sort_index\") | .args.name]", path),
            "[\"hardware_e2e\",\"run\",\"worker 1\",\"worker 2\"]\n");
  EXPECT_EQ(jq_over(".otherData | [keys_unsorted, .shard, (.host | length > 0), (.kernel | length > 0)]", path),
            "[[\"host\",\"kernel\",\"shard\"],\"1 of 2\",true,true]\n")
      << "a name given twice is written once";
  EXPECT_EQ(jq_over(".displayTimeUnit", path), "\"ms\"\n");

  // Outside a soak the document is final at on_run_finish, so complete writes no further test
  // spans.
  ASSERT_TRUE(report->complete().ok());
  EXPECT_EQ(jq_over("[.traceEvents[] | select(.cat == \"test\")] | length", path), "5\n") << "complete adds nothing";
}

// A soak's passes follow each other on the same tracks, in one document
// published after the last.
TEST(TraceFile, ASoaksPassesFollowEachOtherOnTheSameTracks) {
  if (jq_missing()) GTEST_SKIP() << "jq is not installed";
  const testing_support::TempDir dir;
  const std::string path = dir.file("soak.json");
  // With numbered passes the report keeps the whole soak and names each run span "pass N".
  auto report = created(path, true);
  ASSERT_TRUE(report);
  for (int pass = 0; pass < 3; ++pass) {
    RunState state;
    // No shuffle seed in a soak pass here.
    ASSERT_TRUE(report->on_run_start(1, std::nullopt).ok());
    ASSERT_TRUE(report->on_test_start(named("a")).ok());
    recorded_try("a", 1, "c0", "exit status: 0");
    ASSERT_TRUE(report->on_test_result(named("a"), on_card(TestOutcome::ok(), "c0"), {}, "", state).ok());
    state.passed = 1;
    ASSERT_TRUE(report->on_run_finish(state).ok());
  }
  // Between and after the passes the file holds only metadata: nothing of the soak is published
  // before complete.
  EXPECT_EQ(jq_over(".traceEvents | map(select(.ph != \"M\")) | length", path), "0\n") << "the empty document";
  ASSERT_TRUE(report->complete().ok());
  EXPECT_EQ(trace_shape(path), "whole") << read_file(path);
  // Each pass's run span follows its test, and every pass reuses track 1 for a and track 0 for the
  // run.
  EXPECT_EQ(jq_over("[.traceEvents[] | select(.cat == \"run\" or .cat == \"test\") | [.name, .tid]]", path),
            "[[\"a\",1],[\"pass 1\",0],[\"a\",1],[\"pass 2\",0],[\"a\",1],[\"pass 3\",0]]\n");
}

// A signal: the running test's try up to now with its open runner, the
// run's span, the interrupt; nothing written after it.
TEST(TraceFile, ASignalCompletesTheTraceWithTheRunningTriesAndTheInterrupt) {
  if (jq_missing()) GTEST_SKIP() << "jq is not installed";
  const testing_support::TempDir dir;
  const std::string path = dir.file("stopped.json");
  auto report = created(path);
  ASSERT_TRUE(report);
  RunState state;
  // Without a seed, the interrupted run span's args below carry no `shuffle_seed`.
  ASSERT_TRUE(report->on_run_start(3, std::nullopt).ok());
  ASSERT_TRUE(report->on_test_start(named("done")).ok());
  ASSERT_TRUE(report->on_test_start(named("running")).ok());
  // Three starts take tracks 1 to 3; the third never records a try, yet is written as interrupted
  // on track 3 with no card.
  ASSERT_TRUE(report->on_test_start(named("not yet on its thread")).ok());
  recorded_try("done", 1, "c0", "exit status: 0");
  ASSERT_TRUE(report->on_test_result(named("done"), on_card(TestOutcome::ok(), "c0"), {}, "", state).ok());
  {
    // The try, its runner with pid 77 and the wait all stay open in these scopes while the
    // signal's document is written.
    const TracedTry traced("running", 1);
    const TestScope scope;
    set_test_card("c1");
    const TracedSpan runner(TraceSpan::Kind::Runner, "qel-randomized-e2e", "0x5");
    trace_runner_started(77);
    {
      const WaitingForTurn waiting("the card lock");
      // Still inside the wait's scope, so the wait, the runner and the try are cut off at the
      // interrupt rather than closed.
      ASSERT_TRUE(report->complete_after_signal(SIGTERM).ok());
    }
  }
  const std::string document = read_file(path);
  EXPECT_EQ(trace_shape(path), "whole") << document;
  EXPECT_EQ(jq_over("[.traceEvents[] | select(.cat == \"test\") | [.name, .tid, .args.outcome, .args.card]]", path),
            "[[\"done\",1,\"ok\",\"c0\"],[\"running\",2,\"interrupted\",\"c1\"],"
            "[\"not yet on its thread\",3,\"interrupted\",null]]\n");
  // Track 2 holds the try, its runner with an `ended` naming the signal, and the wait, which gets
  // no `ended`.
  EXPECT_EQ(jq_over("[.traceEvents[] | select(.tid == 2 and .cat != null) | [.cat, .name, .args.ended]]", path),
            "[[\"test\",\"running\",null],[\"runner\",\"qel-randomized-e2e\",\"running when interrupted by signal 15 "
            "(SIGTERM)\"],[\"wait\",\"waiting for the card lock\",null]]\n");
  // Everything ends where the interrupt is.
  EXPECT_EQ(jq_over("[.traceEvents[] | select(.ph == \"i\")] as [$i] | [$i.name, $i.s, $i.args.signal, "
                    "$i.args.running, ([.traceEvents[] | select(.tid >= 2 and .ph == \"X\") | .ts + .dur == $i.ts] | "
                    "unique)]",
                    path),
            "[\"interrupted by signal 15 (SIGTERM)\",\"g\",15,[\"running\",\"not yet on its thread\"],[true]]\n");
  // The interrupted run span carries the outcome, the number of tests and the signal, but none of
  // the pass counts.
  EXPECT_EQ(jq_over("[.traceEvents[] | select(.cat == \"run\") | .args]", path),
            "[{\"outcome\":\"interrupted\",\"tests\":3,\"signal\":15}]\n");

  // Everything after the signal (a second try, a result, the finish, complete and another signal)
  // must leave the file byte for byte as the signal wrote it.
  recorded_try("running", 2, "c1", "exit status: 0");
  ASSERT_TRUE(report->on_test_result(named("running"), TestOutcome::ok(), {}, "", state).ok());
  ASSERT_TRUE(report->on_run_finish(state).ok());
  ASSERT_TRUE(report->complete().ok());
  ASSERT_TRUE(report->complete_after_signal(SIGINT).ok());
  EXPECT_EQ(read_file(path), document) << "nothing after the signal's document";
}

// This test needs no jq: it only checks whether creation fails and whether recording is on.
TEST(TraceFile, APathThatIsNotARegularFileIsRefusedAndRecordsNothing) {
  const testing_support::TempDir dir;
  const std::string fifo = dir.file("pipe.json");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(TraceFileReport::create(fifo, options()).ok());
  // The failed create left recording off, so threads record no spans without a report.
  EXPECT_FALSE(trace_recording()) << "a report that could not be made records nothing";
  auto report = created(dir.file("run.json"));
  // Recording is on while a report exists and goes off again once it is destroyed.
  EXPECT_TRUE(trace_recording());
  report.reset();
  EXPECT_FALSE(trace_recording());
}

}  // namespace
}  // namespace runner
