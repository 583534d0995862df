// Tests of the run driver: the order of report events for one and several
// workers, long-running warnings, fail-fast, I/O errors, outcomes, capture,
// thread creation, and whole runs from arguments to exit status.
#include "runner/driver.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <thread>

#include "runner/bench.h"
#include "runner/outcome.h"
#include "runner/runtime/capture.h"
#include "runner/runtime/failure.h"
#include "runner/spawn.h"
#include "runner/workers.h"

namespace runner {
namespace {

using namespace std::chrono_literals;

TestEntry make_entry(std::string name, std::function<BodyResult()> body, bool ignore = false) {
  TestEntry e;
  e.desc.name = std::move(name);
  e.desc.ignore = ignore;
  if (ignore) e.desc.ignore_message = "needs the card";
  e.desc.source_file = "tests/fake.cpp";
  e.desc.start_line = e.desc.end_line = 3;
  e.desc.start_col = 4;
  e.desc.end_col = 4 + e.desc.name.size();
  e.desc.kind = TestKind::Integration;
  e.body = TestBody::plain(std::move(body));
  return e;
}

BodyResult pass() { return {}; }
BodyResult stop() { fail("it broke"); }

std::vector<NumberedEntry> numbered(std::vector<TestEntry> entries) {
  std::vector<NumberedEntry> out;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    out.push_back({i, std::make_shared<const TestEntry>(std::move(entries[i]))});
  }
  return out;
}

std::string outcome_word(const TestOutcome& o) {
  switch (o.kind) {
    case TestOutcome::Kind::Ok: return "ok";
    case TestOutcome::Kind::Failed: return "failed";
    case TestOutcome::Kind::FailedWithMessage: return "failed: " + o.message;
    case TestOutcome::Kind::Ignored: return "ignored";
    case TestOutcome::Kind::Bench: return "bench";
    case TestOutcome::Kind::TimeLimitExceeded: return "time limit";
  }
  return "?";
}

// Records every call as one line; the call named `fail_on` fails.
class RecordingFormatter final : public ReportFormatter {
 public:
  std::vector<std::string> events;
  std::string fail_on;
  std::vector<std::size_t> counted_before_result;  // passed+failed+ignored seen by on_test_result

  IoStatus record(std::string event) {
    events.push_back(event);
    if (event == fail_on) return IoError::os(EPIPE);
    return {};
  }
  IoStatus on_discovery_start() override { return record("discovery"); }
  IoStatus on_test_discovered(const TestDescriptor& d, std::string_view) override {
    return record("discovered " + d.name);
  }
  IoStatus on_discovery_finish(const DiscoveryTotals&) override { return record("discovered all"); }
  IoStatus on_run_start(std::size_t n, std::optional<std::uint64_t>) override {
    return record("run " + std::to_string(n));
  }
  IoStatus on_test_start(const TestDescriptor& d) override { return record("start " + d.name); }
  IoStatus on_test_timeout(const TestDescriptor& d) override { return record("timeout " + d.name); }
  IoStatus on_test_result(const TestDescriptor& d, const TestOutcome& o, std::optional<Duration>,
                          std::string_view, const RunState& s) override {
    counted_before_result.push_back(s.passed + s.failed + s.ignored);
    return record("result " + d.name + " " + outcome_word(o));
  }
  IoResult<bool> on_run_finish(const RunState& s) override {
    if (IoStatus st = record("finish"); !st) return st.error();
    return s.failed == 0;
  }
};

// A gate that blocking test bodies wait on; shared so that abandoned tests
// can outlive the test that started them.
struct Gate {
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  int arrived = 0;
  void release() {
    std::lock_guard<std::mutex> l(m);
    open = true;
    cv.notify_all();
  }
  void wait() {
    std::unique_lock<std::mutex> l(m);
    cv.wait(l, [this] { return open; });
  }
  // Arrives and waits until `n` bodies have arrived (or the gate opens).
  void arrive_and_wait_for(int n) {
    std::unique_lock<std::mutex> l(m);
    ++arrived;
    cv.notify_all();
    cv.wait_for(l, 10s, [&] { return open || arrived >= n; });
  }
};

struct SchedulerRun {
  RecordingFormatter formatter;
  RunState state;
  IoResult<bool> run(std::vector<TestEntry> entries, WorkerOptions options) {
    TestScheduler scheduler(formatter, state, std::move(options));
    return scheduler.run_tests(numbered(std::move(entries)));
  }
};

WorkerOptions workers(std::size_t n) {
  WorkerOptions o;
  o.workers = n;
  return o;
}

TEST(Scheduler, OneWorkerPairsEachStartWithItsResultInOrder) {
  SchedulerRun r;
  auto result = r.run({make_entry("a", pass, true), make_entry("b", pass), make_entry("c", stop),
                       make_entry("d", pass, true)},
                      workers(1));
  ASSERT_TRUE(result.ok());
  EXPECT_FALSE(result.value());
  EXPECT_EQ(r.formatter.events,
            (std::vector<std::string>{"start a", "result a ignored", "start b", "result b ok",
                                      "start c", "result c failed", "start d", "result d ignored"}));
  // Each result sees the totals before it is counted.
  EXPECT_EQ(r.formatter.counted_before_result, (std::vector<std::size_t>{0, 1, 2, 3}));
  EXPECT_EQ(r.state.passed, 1u);
  EXPECT_EQ(r.state.failed, 1u);
  EXPECT_EQ(r.state.ignored, 2u);
  ASSERT_EQ(r.state.failures.size(), 1u);
  // The failure report went into the test's capture, naming its thread.
  EXPECT_NE(r.state.failures[0].second.find("\nthread 'c' ("), std::string::npos);
  EXPECT_NE(r.state.failures[0].second.find(") panicked at "), std::string::npos);
  EXPECT_NE(r.state.failures[0].second.find("it broke\n"), std::string::npos);
}

TEST(Scheduler, SeveralWorkersStartTheNextTestAfterTheResultThatFreedAWorker) {
  SchedulerRun r;
  std::vector<TestEntry> six;
  for (char c = 'a'; c <= 'f'; ++c) six.push_back(make_entry(std::string(1, c), pass, true));
  ASSERT_TRUE(r.run(six, workers(2)).ok());
  EXPECT_EQ(r.formatter.events,
            (std::vector<std::string>{"start a", "start b", "result a ignored", "start c",
                                      "result b ignored", "start d", "result c ignored", "start e",
                                      "result d ignored", "start f", "result e ignored",
                                      "result f ignored"}));
}

TEST(Scheduler, FourWorkersStartFourLongTestsBeforeAnyResult) {
  SchedulerRun r;
  auto gate = std::make_shared<Gate>();
  std::vector<TestEntry> six;
  for (char c = 'a'; c <= 'f'; ++c) {
    six.push_back(make_entry(std::string(1, c), [gate]() -> BodyResult {
      gate->arrive_and_wait_for(4);
      return {};
    }));
  }
  ASSERT_TRUE(r.run(six, workers(4)).ok());
  ASSERT_EQ(r.formatter.events.size(), 12u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(r.formatter.events[i].rfind("start ", 0), 0u) << i;
  EXPECT_EQ(r.state.passed, 6u);
}

TEST(Scheduler, LongRunningTestIsWarnedAboutOnceAndOnlyWithSeveralWorkers) {
  for (std::size_t n : {1u, 2u}) {
    SchedulerRun r;
    WorkerOptions o = workers(n);
    o.warning_period = 100ms;
    auto slow = [] () -> BodyResult {
      std::this_thread::sleep_for(600ms);
      return {};
    };
    ASSERT_TRUE(r.run({make_entry("slow", slow), make_entry("fast", pass)}, o).ok());
    const auto& ev = r.formatter.events;
    const auto warnings = std::count(ev.begin(), ev.end(), "timeout slow");
    EXPECT_EQ(warnings, n == 1 ? 0 : 1) << "workers " << n;
    EXPECT_EQ(std::count(ev.begin(), ev.end(), "timeout fast"), 0);
    if (n == 2) {
      const auto warn_at = std::find(ev.begin(), ev.end(), "timeout slow");
      const auto result_at = std::find(ev.begin(), ev.end(), "result slow ok");
      EXPECT_LT(warn_at, result_at);
    }
  }
}

TEST(Scheduler, FailFastStopsAtTheFirstFailureAndAbandonsRunningTests) {
  auto gate = std::make_shared<Gate>();
  {
    SchedulerRun r;
    WorkerOptions o = workers(2);
    o.fail_fast = true;
    auto blocked = [gate]() -> BodyResult {
      gate->wait();
      return {};
    };
    auto result = r.run({make_entry("blocked", blocked), make_entry("fails", stop),
                         make_entry("never", pass)},
                        o);
    ASSERT_TRUE(result.ok());
    EXPECT_TRUE(result.value());
    EXPECT_EQ(r.formatter.events,
              (std::vector<std::string>{"start blocked", "start fails", "result fails failed"}));
  }
  {
    SchedulerRun r;
    WorkerOptions o = workers(1);
    o.fail_fast = true;
    auto result = r.run({make_entry("fails", stop), make_entry("never", pass)}, o);
    ASSERT_TRUE(result.ok());
    EXPECT_TRUE(result.value());
    EXPECT_EQ(r.formatter.events, (std::vector<std::string>{"start fails", "result fails failed"}));
  }
  gate->release();
}

TEST(Scheduler, IoErrorEndsTheRunWithNoFurtherCall) {
  for (std::size_t n : {1u, 2u}) {
    SchedulerRun r;
    r.formatter.fail_on = "result b ok";
    auto result = r.run({make_entry("a", pass), make_entry("b", pass), make_entry("c", pass),
                         make_entry("d", pass)},
                        workers(n));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind(), ErrorKind::BrokenPipe);
    EXPECT_EQ(r.formatter.events.back(), "result b ok") << "workers " << n;
    // Every result but the failed one is counted (their order varies with two workers).
    const auto results = std::count_if(r.formatter.events.begin(), r.formatter.events.end(),
                                       [](const std::string& e) { return e.rfind("result ", 0) == 0; });
    EXPECT_EQ(r.state.passed, static_cast<std::size_t>(results - 1));
  }
}

TEST(Scheduler, CaptureHoldsTheTestsAndItsChildThreadsOutputInWriteOrder) {
  StdStreamCapture streams;
  auto body = []() -> BodyResult {
    std::cout << "parent\n";
    std::thread child = spawn_inheriting_capture([] { std::cerr << "child\n"; });
    child.join();
    std::clog << "log\n";
    fail("after output");
  };
  for (bool capture : {true, false}) {
    SchedulerRun r;
    WorkerOptions o = workers(1);
    o.test.capture = capture;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    ASSERT_TRUE(r.run({make_entry("printer", body)}, o).ok());
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(r.state.failures.size(), 1u);
    const std::string& captured = r.state.failures[0].second;
    if (capture) {
      EXPECT_EQ(captured.rfind("parent\nchild\nlog\n\nthread 'printer' (", 0), 0u) << captured;
      EXPECT_EQ(out, "");
      EXPECT_EQ(err, "");
    } else {
      EXPECT_EQ(captured, "");
      EXPECT_EQ(out, "parent\n");
      EXPECT_NE(err.find("child\nlog\n\nthread 'printer' ("), std::string::npos) << err;
    }
  }
}

TEST(Scheduler, TestThreadIsNamedAfterTheTest) {
  SchedulerRun r;
  auto seen = std::make_shared<std::string>();
  const std::string long_name = "a_test_name_longer_than_fifteen_bytes";
  ASSERT_TRUE(r.run({make_entry(long_name, [seen]() -> BodyResult {
                      *seen = current_thread_name();
                      return {};
                    })},
                    workers(1))
                  .ok());
  EXPECT_EQ(*seen, long_name);
}

TEST(Scheduler, ThreadCreationErrors) {
  // Would-block: the body runs on the driver's own thread instead.
  {
    SchedulerRun r;
    WorkerOptions o = workers(1);
    o.spawn_fault = [] { return EAGAIN; };
    const std::thread::id driver = std::this_thread::get_id();
    auto ran_on = std::make_shared<std::thread::id>();
    ASSERT_TRUE(r.run({make_entry("inline", [ran_on]() -> BodyResult {
                        *ran_on = std::this_thread::get_id();
                        return {};
                      })},
                      o)
                    .ok());
    EXPECT_EQ(*ran_on, driver);
    EXPECT_EQ(r.formatter.events.back(), "result inline ok");
    EXPECT_EQ(current_capture(), nullptr);  // the driver's thread got its own back
  }
  // Anything else stops the driver's thread.
  {
    SchedulerRun r;
    WorkerOptions o = workers(1);
    o.spawn_fault = [] { return EPERM; };
    testing::internal::CaptureStderr();
    try {
      (void)r.run({make_entry("x", pass)}, o);
      ADD_FAILURE() << "no failure stop";
    } catch (const FailureStop& stop) {
      EXPECT_EQ(stop.text(), "failed to spawn thread to run test: Operation not permitted (os error 1)");
    }
    (void)testing::internal::GetCapturedStderr();
  }
}

TEST(TestThread, FailureAfterTheWorkIsReportedAtJoin) {
  TestThread thread;
  ASSERT_EQ(TestThread::spawn("t", kDefaultTestStack, [] { throw 1; }, thread), 0);
  EXPECT_TRUE(thread.join());
  ASSERT_EQ(TestThread::spawn("t", kDefaultTestStack, [] {}, thread), 0);
  EXPECT_FALSE(thread.join());
}

TEST(TestThread, MinimumStackSetting) {
  struct Row {
    const char* value;
    std::optional<std::size_t> size;
    const char* why;
  } rows[] = {
      {"65536", 65536, "decimal bytes"},
      {"+4194304", 4194304, "leading plus"},
      {"", std::nullopt, "empty"},
      {"+", std::nullopt, "lone plus"},
      {"-5", std::nullopt, "minus sign"},
      {"1k", std::nullopt, "unit suffix"},
      {" 10", std::nullopt, "space"},
      {"99999999999999999999999", std::nullopt, "too large"},
  };
  for (const Row& row : rows) EXPECT_EQ(parse_min_stack(row.value), row.size) << row.why;
}

TEST(Outcome, Classification) {
  TestDescriptor d = make_entry("t", pass).desc;
  TimeOptions ensure;
  ensure.ensure_time = true;
  auto text = [](const char* t) { return std::optional<FailurePayload>(FailurePayload::of_text(t)); };
  const std::optional<FailurePayload> none;
  const std::optional<FailurePayload> opaque = FailurePayload::of_type("TypeId(0xab)");
  struct Row {
    ExpectFailure expect;
    std::optional<FailurePayload> failure;
    std::optional<Duration> duration;
    std::optional<TimeOptions> time;
    TestOutcome outcome;
    const char* why;
  } rows[] = {
      {ExpectFailure::no(), none, {}, {}, TestOutcome::ok(), "passes"},
      {ExpectFailure::no(), text("x"), {}, {}, TestOutcome::failed(), "fails"},
      {ExpectFailure::yes(), text("x"), {}, {}, TestOutcome::ok(), "expected failure"},
      {ExpectFailure::yes(), opaque, {}, {}, TestOutcome::ok(), "any payload will do"},
      {ExpectFailure::yes(), none, {}, {},
       TestOutcome::failed_with_message("test did not panic as expected at tests/fake.cpp:3:4"),
       "did not fail"},
      {ExpectFailure::yes_with_text("bro"), text("it broke"), {}, {}, TestOutcome::ok(),
       "text contained"},
      {ExpectFailure::yes_with_text("x\"y"), text("a\nb"), {}, {},
       TestOutcome::failed_with_message("panic did not contain expected string\n"
                                        "      panic message: \"a\\nb\"\n"
                                        " expected substring: \"x\\\"y\""),
       "text not contained, both quoted"},
      {ExpectFailure::yes_with_text("x"), opaque, {}, {},
       TestOutcome::failed_with_message("expected panic with string value,\n"
                                        " found non-string value: `TypeId(0xab)`\n"
                                        "     expected substring: \"x\""),
       "non-text payload"},
      {ExpectFailure::no(), none, Duration(1s), ensure, TestOutcome::time_limit_exceeded(),
       "exactly the integration critical time"},
      {ExpectFailure::no(), none, Duration(999ms), ensure, TestOutcome::ok(), "just under it"},
      {ExpectFailure::no(), none, Duration(5s), TimeOptions{}, TestOutcome::ok(),
       "reported, not enforced"},
      {ExpectFailure::no(), text("x"), Duration(5s), ensure, TestOutcome::failed(),
       "a failure stays a failure"},
  };
  for (const Row& row : rows) {
    d.expect_failure = row.expect;
    EXPECT_EQ(classify_outcome(d, row.failure, row.duration, row.time), row.outcome) << row.why;
  }
  d.expect_failure = ExpectFailure::yes();
  d.source_file.clear();
  EXPECT_EQ(classify_outcome(d, none, {}, {}).message, "test did not panic as expected");
}

TEST(Outcome, NonTextExceptionHasAStableTypeIdentity) {
  TestDescriptor d = make_entry("t", pass).desc;
  testing::internal::CaptureStderr();
  auto a = call_body([]() -> BodyResult { throw 42; }, d);
  auto b = call_body([]() -> BodyResult { throw 7; }, d);
  auto c = call_body([]() -> BodyResult { throw std::runtime_error("boom"); }, d);
  (void)testing::internal::GetCapturedStderr();
  ASSERT_TRUE(a && b && c);
  EXPECT_FALSE(a->is_text);
  EXPECT_EQ(a->type_id, b->type_id);
  EXPECT_EQ(a->type_id.size(), std::string("TypeId(0x)").size() + 32);
  EXPECT_TRUE(c->is_text);
  EXPECT_EQ(c->text, "boom");
}

// Whole runs: arguments in, report and exit status out.
struct DriverRun {
  MapEnvironment env{{"QEL_TEST_EXPERIMENTAL", ""}};
  StringSink out;
  StringSink err;
  int run(std::vector<std::string> args, std::vector<TestEntry> entries) {
    args.insert(args.begin(), "hardware_e2e");
    DriverConfig config;
    config.env = &env;
    config.out = &out;
    config.err = &err;
    config.stdout_is_tty = false;
    return run_driver(args, std::move(entries), config);
  }
};

std::vector<TestEntry> three_ignored() {
  return {make_entry("one", pass, true), make_entry("three", pass, true),
          make_entry("two", pass, true)};
}

TEST(Driver, DefaultRunReportsIgnoredTestsAndSucceeds) {
  DriverRun d;
  EXPECT_EQ(d.run({"--test-threads", "1"}, three_ignored()), 0);
  const std::string& out = d.out.str();
  EXPECT_EQ(out.rfind("\nrunning 3 tests\n"
                      "test one ... ignored, needs the card\n"
                      "test three ... ignored, needs the card\n"
                      "test two ... ignored, needs the card\n"
                      "\ntest result: ok. 0 passed; 0 failed; 3 ignored; 0 measured; 0 filtered out; finished in ",
                      0),
            0u)
      << out;
  EXPECT_EQ(out.substr(out.size() - 3), "s\n\n");
  EXPECT_EQ(d.err.str(), "");
}

TEST(Driver, RunWithFailuresAndFilters) {
  DriverRun d;
  std::vector<TestEntry> entries = {make_entry("alpha", pass), make_entry("beta", stop),
                                    make_entry("gamma", pass), make_entry("zeta", pass)};
  EXPECT_EQ(d.run({"--test-threads", "2", "et"}, entries), 101);
  const std::string& out = d.out.str();
  EXPECT_NE(out.find("test beta ... FAILED\n"), std::string::npos) << out;
  EXPECT_NE(out.find("---- beta stdout ----\n\nthread 'beta' ("), std::string::npos) << out;
  EXPECT_NE(out.find("test result: FAILED. 1 passed; 1 failed; 0 ignored; 0 measured; 2 filtered out"),
            std::string::npos)
      << out;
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
    std::vector<std::string> args = {"-Z", "unstable-options", "--format", "json"};
    args.insert(args.end(), row.args.begin(), row.args.end());
    EXPECT_EQ(d.run(args, three_ignored()), row.status) << row.why;
    std::istringstream lines(d.out.str());
    std::vector<std::string> got;
    for (std::string line; std::getline(lines, line);) {
      got.push_back(line.substr(0, line.find(", \"exec_time\"")));
    }
    EXPECT_EQ(got, row.lines) << row.why;
  }
}

TEST(Driver, ShuffleSeedReordersTheRunAndIsAnnounced) {
  std::vector<TestEntry> suite;
  for (const char* name : {"generated_compute_exchange_graph_runs_end_to_end",
                           "generated_host_exchange_graph_runs_end_to_end",
                           "generated_multi_epoch_host_exchange_runs_end_to_end",
                           "generated_remote_tile_d2h_runs_end_to_end",
                           "generated_remote_tile_h2d_and_d2h_run_end_to_end",
                           "randomized_exchange_graphs_run_end_to_end"}) {
    suite.push_back(make_entry(name, pass, true));
  }
  DriverRun d;
  EXPECT_EQ(d.run({"-Z", "unstable-options", "--format", "json", "--shuffle-seed", "1", "--ignored",
                   "--test-threads", "1"},
                  suite),
            0);
  std::istringstream lines(d.out.str());
  std::string first;
  std::getline(lines, first);
  EXPECT_EQ(first, R"({ "type": "suite", "event": "started", "test_count": 6, "shuffle_seed": 1 })");
  std::vector<std::string> order;
  const std::string marker = R"("event": "started", "name": ")";
  for (std::string line; std::getline(lines, line);) {
    if (auto at = line.find(marker); at != std::string::npos) {
      order.push_back(line.substr(at + marker.size(), line.rfind('"') - at - marker.size()));
    }
  }
  EXPECT_EQ(order, (std::vector<std::string>{"generated_compute_exchange_graph_runs_end_to_end",
                                             "randomized_exchange_graphs_run_end_to_end",
                                             "generated_remote_tile_h2d_and_d2h_run_end_to_end",
                                             "generated_host_exchange_graph_runs_end_to_end",
                                             "generated_remote_tile_d2h_runs_end_to_end",
                                             "generated_multi_epoch_host_exchange_runs_end_to_end"}));
}

TEST(Driver, BenchmarksRunOnceAsTestsOrMeasuredUnderBench) {
  auto calls = std::make_shared<std::atomic<long>>(0);
  auto entries = [&] {
    TestEntry bench = make_entry("bench_it", pass);
    bench.body = TestBody::benchmark([calls](Bencher& b) -> BodyResult {
      b.iter([calls] { ++*calls; });
      return {};
    });
    return std::vector<TestEntry>{bench, make_entry("plain", pass)};
  };
  {
    DriverRun d;
    EXPECT_EQ(d.run({"--test-threads", "1", "-q"}, entries()), 0);
    EXPECT_EQ(*calls, 1);  // once, as a plain test
    EXPECT_NE(d.out.str().find("2 passed; 0 failed; 0 ignored; 0 measured"), std::string::npos)
        << d.out.str();
  }
  {
    DriverRun d;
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
    d.out.fail_after(4);
    EXPECT_EQ(d.run({"--list"}, three_ignored()), 101);
    EXPECT_EQ(d.err.str(), "error: io error when listing tests: " + IoError::os(EPIPE).debug() + "\n");
  }
}

TEST(Driver, MalformedThreadCountStopsARunBeforeAnyOutputButNotAListing) {
  {
    DriverRun d;
    d.env.set("QEL_TEST_THREADS", "abc");
    testing::internal::CaptureStderr();
    EXPECT_THROW(d.run({}, three_ignored()), FailureStop);
    const std::string report = testing::internal::GetCapturedStderr();
    EXPECT_NE(report.find("QEL_TEST_THREADS is `abc`, should be a positive integer."), std::string::npos)
        << report;
    EXPECT_EQ(d.out.str(), "");
  }
  {
    DriverRun d;
    d.env.set("QEL_TEST_THREADS", "abc");
    EXPECT_EQ(d.run({"--list"}, three_ignored()), 0);
  }
}

TEST(Driver, LogFile) {
  const std::string dir = testing::TempDir();
  const std::string path = dir + "/driver_test_log.txt";
  {
    DriverRun d;
    EXPECT_EQ(d.run({"--test-threads", "1", "--logfile", path, "--include-ignored"},
                    {make_entry("good", pass, true), make_entry("bad", stop)}),
              101);
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "ok good\nfailed bad\n");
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
    EXPECT_FALSE(*ran);
    EXPECT_EQ(d.out.str(), "");
    EXPECT_EQ(d.err.str(), "warning: `--logfile` is deprecatederror: io error when listing tests: " +
                               IoError::os(ENOENT).debug() + "\n");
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
  EXPECT_EQ(d.run({"--test-threads", "1"}, entries), 101);
  EXPECT_EQ(d.err.str(), "error: io error when listing tests: " + IoError::os(EPIPE).debug() + "\n");
  EXPECT_LT(*later, 3);
}

}  // namespace
}  // namespace runner
