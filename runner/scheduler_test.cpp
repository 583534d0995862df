// scheduler_test.cpp - tests of the scheduler: the order of report events for one and several
// workers, failed tries that run again, long-running warnings, fail-fast, I/O errors, capture
// shared with child threads, thread names and thread-creation errors.
#include "runner/scheduler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <iostream>
#include <mutex>
#include <thread>

#include "runner/run_test_support.h"
#include "runner/runtime/capture.h"
#include "runner/runtime/failure.h"
#include "runner/runtime/spawn.h"

namespace runner {
namespace {

using namespace testing_support;

// Gives each entry its index in the list as its id and moves it into a shared const entry. The ids
// are distinct, 0 to n-1 in list order; run_parallel keys its running map by id, so a duplicate id
// would mix up two tests.
std::vector<NumberedEntry> numbered(std::vector<TestEntry> entries) {
  std::vector<NumberedEntry> out;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    out.push_back({i, std::make_shared<const TestEntry>(std::move(entries[i]))});
  }
  return out;
}

// The outcome text in each result event. A failure with a message carries the message, so a
// failed_with_message("did not panic") becomes "failed: did not panic".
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
  // One line per formatter call, in call order; the tests compare whole sequences or pick out one
  // test's lines.
  std::vector<std::string> events;
  // The exact event line whose call returns a broken-pipe error; every other call succeeds.
  std::string fail_on;
  std::vector<std::size_t> counted_before_result;  // passed+failed+ignored seen by on_test_result
  std::function<void()> at_result;                 // called first thing by on_test_result

  // Pushes the event before checking it against fail_on, so a failing call still shows as
  // events.back(), which the I/O-error tests rely on.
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
  IoStatus on_test_retried(const TestDescriptor& d, const TestOutcome& o, std::optional<Duration>, std::string_view,
                           const RunState&) override {
    return record("retried " + d.name + " try " + std::to_string(o.tries));
  }
  // Runs at_result first, then notes the totals as they stand. handle_completion calls
  // on_test_result before RunState::record, so the noted totals never include this result. The
  // tries suffix appears only when tries exceeds 1, so single-try results read "result b ok".
  IoStatus on_test_result(const TestDescriptor& d, const TestOutcome& o, std::optional<Duration>,
                          std::string_view, const RunState& s) override {
    if (at_result) at_result();
    counted_before_result.push_back(s.passed + s.failed + s.ignored);
    std::string tries = o.tries > 1 ? " after " + std::to_string(o.tries) + " tries" : "";
    if (o.flaky) tries += ", flaky";
    return record("result " + d.name + " " + outcome_word(o) + tries);
  }
  // Never called by the scheduler. It returns true when nothing failed, like a run's overall
  // result.
  IoResult<bool> on_run_finish(const RunState& s) override {
    if (IoStatus st = record("finish"); !st) return st.error();
    return s.failed == 0;
  }
};

// Keeps the formatter and state outside the scheduler, so a test can inspect them after run
// returns. The scheduler itself is local to run, and each SchedulerRun is used for one run.
struct SchedulerRun {
  RecordingFormatter formatter;
  RunState state;
  IoResult<bool> run(std::vector<TestEntry> entries, SchedulerOptions options) {
    TestScheduler scheduler(formatter, state, std::move(options));
    return scheduler.run_tests(numbered(std::move(entries)));
  }
};

// Every other option keeps its default. The 60-second warning period means no timeout event
// appears in the short tests that use this.
SchedulerOptions workers(std::size_t n) {
  SchedulerOptions o;
  o.workers = n;
  return o;
}

// With make_entry's third argument true, a test reports ignored (a and d). The run returns false
// because fail-fast is off. Ignored results count too, so the totals seen go 0, 1, 2, 3.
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
  EXPECT_NE(r.state.failures[0].output.view().find("\nthread 'c' ("), std::string::npos);
  EXPECT_NE(r.state.failures[0].output.view().find(") panicked at "), std::string::npos);
  EXPECT_NE(r.state.failures[0].output.view().find("it broke\n"), std::string::npos);
}

// With one worker a test's thread has ended, its thread-exit work included,
// before its result is reported.
TEST(Scheduler, OneWorkerReportsEachResultAfterItsThreadEnded) {
  // Static, so the thread-local destructor on a test's thread can reach it. It counts the test
  // threads that have fully ended.
  static std::atomic<int> ended{0};
  struct SlowExit {
    ~SlowExit() {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      ended.fetch_add(1);
    }
  };
  // The thread_local is built on first use inside the body, on the test's thread, and destroyed as
  // that thread exits, 20 ms after its completion was sent. Taking its address makes sure it is
  // constructed.
  const auto body = [] {
    thread_local SlowExit at_exit;
    (void)&at_exit;
    return BodyResult();
  };
  SchedulerRun r;
  std::vector<int> ended_at_result;
  r.formatter.at_result = [&] { ended_at_result.push_back(ended.load()); };
  // At one worker the driver joins before receiving, so the first result sees 1 ended thread and
  // the second sees 2. Without the join the counts could read 0 and 1.
  ASSERT_TRUE(r.run({make_entry("a", body), make_entry("b", body)}, workers(1)).ok());
  EXPECT_EQ(ended_at_result, (std::vector<int>{1, 2}));
}

// The result is reported before it is counted; RunState::record's own tests
// cover every outcome.
TEST(Scheduler, HandleCompletionReportsThenRecords) {
  // Calls handle_completion directly, with no board and no log set, so the only event is the
  // result.
  RecordingFormatter formatter;
  RunState state;
  TestScheduler scheduler(formatter, state, workers(1));
  TestCompletion c{0, make_entry("t", pass).desc, TestOutcome::failed_with_message("did not panic"), std::nullopt,
                   "out\n"};
  ASSERT_TRUE(scheduler.handle_completion(c).ok());
  EXPECT_EQ(formatter.counted_before_result, (std::vector<std::size_t>{0}));
  EXPECT_EQ(formatter.events, (std::vector<std::string>{"result t failed: did not panic"}));
  EXPECT_EQ(state.failed, 1u);
  ASSERT_EQ(state.failures.size(), 1u);
  EXPECT_EQ(state.failures[0].output, "out\n");
  // The failure keeps the outcome's message as its note and the completion's output as its
  // captured text.
  EXPECT_EQ(state.failures[0].note, "did not panic");
}

// Ignored tests get no thread; start sends their completion at once. Trace: a and b fill both
// workers, a's result frees one, c starts, then b's result, and so on. After f starts nothing
// remains to start, so e's and f's results follow back to back.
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

// Six starts plus six results make 12 events. The fifth event must be a result, because at most
// four tests run at once.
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
  EXPECT_EQ(r.formatter.events[4].rfind("result ", 0), 0u);  // never a fifth running test
  EXPECT_EQ(r.state.passed, 6u);
}

// The slow test runs 600 ms against a 100 ms warning period. At one worker no warning is given at
// all. At two, slow's deadline is popped once, giving one warning before its result. Fast's
// deadline is skipped, because fast has left the running map by then.
TEST(Scheduler, LongRunningTestIsWarnedAboutOnceAndOnlyWithSeveralWorkers) {
  for (std::size_t n : {1u, 2u}) {
    SchedulerRun r;
    SchedulerOptions o = workers(n);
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

// The first spawn succeeds and later ones fail with EAGAIN. So "threaded" gets a thread and
// "inline" runs inside start for 400 ms. Both deadlines, set 50 ms after their start, pass in that
// time, and threaded's completion waits in the channel. The next receive_until returns at once,
// the due-deadline loop then warns about both tests (both ids are still in the running map), and
// the two results follow in arrival order.
TEST(Scheduler, WarningAndResultOfATestThatEndedPastItsDeadlineShareAWakeUp) {
  // "inline" cannot get a thread and keeps the driver busy while "threaded"
  // runs past its deadline and ends: the driver's next wake-up finds both
  // deadlines passed and both tests still remembered as running.
  SchedulerRun r;
  SchedulerOptions o = workers(2);
  o.warning_period = 50ms;
  auto spawns = std::make_shared<int>(0);
  o.spawn_fault = [spawns] { return (*spawns)++ == 0 ? 0 : EAGAIN; };
  auto sleeper = [](std::chrono::milliseconds d) {
    return [d]() -> BodyResult {
      std::this_thread::sleep_for(d);
      return {};
    };
  };
  ASSERT_TRUE(r.run({make_entry("threaded", sleeper(100ms)), make_entry("inline", sleeper(400ms))}, o)
                  .ok());
  EXPECT_EQ(r.formatter.events,
            (std::vector<std::string>{"start threaded", "start inline", "timeout threaded",
                                      "timeout inline", "result threaded ok", "result inline ok"}));
}

// At two workers "blocked" waits on the gate, and "fails" stops the run with true before "never"
// can start. "blocked" is abandoned still waiting. The gate is shared, so it outlives the scope,
// and it is released at the end so that thread can finish.
TEST(Scheduler, FailFastStopsAtTheFirstFailureAndAbandonsRunningTests) {
  auto gate = std::make_shared<Gate>();
  {
    SchedulerRun r;
    SchedulerOptions o = workers(2);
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
    SchedulerOptions o = workers(1);
    o.fail_fast = true;
    auto result = r.run({make_entry("fails", stop), make_entry("never", pass)}, o);
    ASSERT_TRUE(result.ok());
    EXPECT_TRUE(result.value());
    EXPECT_EQ(r.formatter.events, (std::vector<std::string>{"start fails", "result fails failed"}));
  }
  gate->release();
}

// on_test_result for b fails before RunState::record, so b is not counted and nothing is called
// after it. With two workers other results may come first, hence passed equals the result events
// minus one.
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

// The body writes to cout, then a child thread writes to cerr, then the body writes to clog, and
// finally it fails. With capture on, all of it lands in the test's capture in write order,
// followed by the failure report, and the real streams stay empty. With capture off, stdout gets
// "parent" and stderr gets the rest.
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
    SchedulerOptions o = workers(1);
    o.test.capture = capture;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    ASSERT_TRUE(r.run({make_entry("printer", body)}, o).ok());
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(r.state.failures.size(), 1u);
    const std::string_view captured = r.state.failures[0].output;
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

// The name is longer than 15 bytes. The check requires the test to see the full name, not a
// shortened one.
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

// EAGAIN maps to WouldBlock, so start runs the job on the driver's thread and writes the warning.
// The expected text is the OS message for errno 11. After the job, the driver must have no capture
// left installed.
TEST(Scheduler, ThreadCreationErrors) {
  // Would-block: the body runs on the driver's own thread instead.
  {
    SchedulerRun r;
    SchedulerOptions o = workers(1);
    o.spawn_fault = [] { return EAGAIN; };
    StringSink warnings;
    o.warnings = &warnings;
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
    EXPECT_EQ(warnings.str(),
              "warning: no thread could be created for test inline (Resource temporarily unavailable "
              "(os error 11)); it runs on the main thread, which waits for it before anything else\n");
    EXPECT_EQ(current_capture(), nullptr);  // the driver's thread got its own back
  }
  // Anything else stops the driver's thread.
  {
    // Any other spawn error, here EPERM, reaches fail(), which leaves run by throwing FailureStop.
    // The ADD_FAILURE records a problem if run returns normally instead. Stderr is captured only
    // to keep whatever is printed out of the test log.
    SchedulerRun r;
    SchedulerOptions o = workers(1);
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

// Records the end of the thread that set it: thread-local objects are
// destroyed as the thread ends, after the test's completion was sent.
struct ThreadEndProbe {
  // Set by each test body on its own thread. It runs from the destructor, which runs as that
  // thread exits, after TestJob has sent the completion.
  std::function<void()> on_end;
  ~ThreadEndProbe() {
    if (on_end) on_end();
  }
};
thread_local ThreadEndProbe t_end_probe;

// A result may be handled while its thread is still ending, but every
// thread whose result was handled has ended by the time the run returns:
// at one worker and at several, and when fail-fast stops the run.
TEST(Scheduler, ThreadsOfHandledResultsHaveEndedWhenTheRunReturns) {
  // Covers every mix of fail-fast and worker count. With fail-fast, "b" fails and ends the run,
  // and "c" may then never run or may be abandoned.
  for (const bool fail_fast : {false, true}) {
    for (const std::size_t n : {1u, 2u}) {
      auto mutex = std::make_shared<std::mutex>();
      auto ended = std::make_shared<std::vector<std::string>>();
      // Makes a body that arms the thread's end probe and then returns. A returned string makes
      // the body fail, which is how "b" fails under fail-fast. The probe records the name only 20
      // ms after the thread begins ending, so a result may be handled before its thread has
      // finished.
      auto body = [mutex, ended](std::string name, bool fails) {
        return [mutex, ended, name, fails]() -> BodyResult {
          t_end_probe.on_end = [mutex, ended, name] {
            std::this_thread::sleep_for(20ms);  // ends well after its result was sent
            std::lock_guard<std::mutex> lock(*mutex);
            ended->push_back(name);
          };
          if (fails) return std::string("no");
          return {};
        };
      };
      SchedulerOptions options = workers(n);
      options.fail_fast = fail_fast;
      SchedulerRun r;
      auto result = r.run({make_entry("a", body("a", false)), make_entry("b", body("b", fail_fast)),
                           make_entry("c", body("c", false))},
                          options);
      ASSERT_TRUE(result.ok());
      std::vector<std::string> handled;
      for (const std::string& event : r.formatter.events) {
        // Event lines read "result <name> ...", and every name here is one letter, so the
        // character at offset 7 is the name.
        if (event.rfind("result ", 0) == 0) handled.push_back(event.substr(7, 1));
      }
      std::lock_guard<std::mutex> lock(*mutex);
      std::vector<std::string> seen = *ended;
      std::sort(seen.begin(), seen.end());
      std::sort(handled.begin(), handled.end());
      // An abandoned test's thread may end too, or not yet.
      EXPECT_TRUE(std::includes(seen.begin(), seen.end(), handled.begin(), handled.end()))
          << n << " workers, fail-fast " << fail_fast << ": " << seen.size() << " of " << handled.size();
      // Without fail-fast, all three results are handled.
      if (!fail_fast) {
        EXPECT_EQ(handled.size(), 3u);
      }
    }
  }
}

// A body that fails its first `failures` calls ("call {n}"), then passes.
std::function<BodyResult()> failing_first(int failures) {
  // The call count is shared by every try of the test, so it keeps counting across retries. With
  // failures 2 and two retries, calls 1 and 2 fail and call 3 passes.
  auto calls = std::make_shared<std::atomic<int>>(0);
  return [calls, failures]() -> BodyResult {
    const int call = calls->fetch_add(1) + 1;
    if (call <= failures) fail("call " + std::to_string(call));
    return {};
  };
}

// Sets the number of extra tries after a failed one. The tests count tries one higher: one retry
// gives "after 2 tries".
SchedulerOptions with_retries(std::size_t workers_count, std::size_t retries) {
  SchedulerOptions o = workers(workers_count);
  o.test.retry.retries = retries;
  return o;
}

// The events of test `name`, in order.
std::vector<std::string> events_of(const std::vector<std::string>& events, const std::string& name) {
  // Keeps the events whose second word is the name. For "retried flaky try 1" the name lies
  // between the first and second spaces. For "start flaky" there is no second space, so the name
  // runs to the end of the line.
  std::vector<std::string> own;
  for (const std::string& event : events) {
    const std::size_t space = event.find(' ');
    const std::size_t end = event.find(' ', space + 1);
    if (event.substr(space + 1, end - space - 1) == name) own.push_back(event);
  }
  return own;
}

// Each failed try that runs again reaches the formatter as it happens, in
// try order and before the test's result: at one worker, with the body on
// the driver's own thread, and at several workers.
TEST(SchedulerRetries, FailedTriesReachTheFormatterBeforeTheResult) {
  const struct {
    std::size_t workers;
    bool inline_body;  // no thread to be had
  } cases[] = {{1, false}, {1, true}, {3, false}};
  for (const auto& c : cases) {
    SchedulerRun r;
    r.state.retries = true;
    SchedulerOptions o = with_retries(c.workers, 2);
    if (c.inline_body) o.spawn_fault = [] { return EAGAIN; };
    auto result = r.run({make_entry("flaky", failing_first(2)), make_entry("steady", pass),
                         make_entry("broken", failing_first(100)), make_entry("skipped", pass, true)},
                        o);
    ASSERT_TRUE(result.ok());
    EXPECT_FALSE(result.value()) << "nothing stops the run";
    const std::vector<std::string> flaky = {"start flaky", "retried flaky try 1", "retried flaky try 2",
                                            "result flaky ok after 3 tries, flaky"};
    const std::vector<std::string> steady = {"start steady", "result steady ok"};
    const std::vector<std::string> broken = {"start broken", "retried broken try 1", "retried broken try 2",
                                             "result broken failed after 3 tries"};
    const std::vector<std::string> skipped = {"start skipped", "result skipped ignored"};
    // At one worker each test's events come as a block, in list order. At three workers only each
    // test's own order is fixed.
    if (c.workers == 1) {
      std::vector<std::string> all;
      for (const auto* part : {&flaky, &steady, &broken, &skipped}) all.insert(all.end(), part->begin(), part->end());
      EXPECT_EQ(r.formatter.events, all) << "inline " << c.inline_body;
    } else {
      EXPECT_EQ(events_of(r.formatter.events, "flaky"), flaky);
      EXPECT_EQ(events_of(r.formatter.events, "steady"), steady);
      EXPECT_EQ(events_of(r.formatter.events, "broken"), broken);
      EXPECT_EQ(events_of(r.formatter.events, "skipped"), skipped);
    }
    // The tries count nowhere; the results as ever.
    EXPECT_EQ(r.state.passed, 2u);
    EXPECT_EQ(r.state.failed, 1u);
    EXPECT_EQ(r.state.ignored, 1u);
    // Two failed tries each for flaky and broken. broken fails all three tries, so its final
    // result is the failure, on try 3.
    ASSERT_EQ(r.state.failed_tries.size(), 4u);
    std::vector<std::string> tries;
    for (const TestWithOutput& t : r.state.failed_tries) tries.push_back(t.desc.name + " " + std::to_string(t.try_number));
    std::sort(tries.begin(), tries.end());
    EXPECT_EQ(tries, (std::vector<std::string>{"broken 1", "broken 2", "flaky 1", "flaky 2"}));
    ASSERT_EQ(r.state.flaky_tests.size(), 1u);
    EXPECT_EQ(r.state.flaky_tests[0].name, "flaky");
    EXPECT_EQ(r.state.flaky_tests[0].tries, 3u);
    ASSERT_EQ(r.state.failures.size(), 1u);
    EXPECT_EQ(r.state.failures[0].try_number, 3u);
    // Each try's own capture: the failure report of its own stop.
    for (const TestWithOutput& t : r.state.failed_tries) {
      if (t.desc.name != "flaky") continue;
      const std::string_view output = t.output.view();
      const std::string own = "call " + std::to_string(t.try_number) + "\n";
      EXPECT_NE(output.find(own), std::string::npos) << output;
      // Try 1 must not hold "call 2", and try 2 must not hold "call 1". Each try's capture is its
      // own.
      EXPECT_EQ(output.find("call " + std::to_string(3 - t.try_number) + "\n"), std::string::npos) << output;
    }
  }
}

// Fail-fast acts on a test's result, never on a try that runs again: a
// flaky test lets the run go on, one that fails every try stops it.
TEST(SchedulerRetries, FailFastActsOnTheResultOnly) {
  auto gate = std::make_shared<Gate>();
  for (const std::size_t n : {1u, 2u}) {
    {
      // One retry: flaky fails its first try and passes its second, so its result is a pass,
      // fail-fast does not trigger, and "after" still runs.
      SchedulerRun r;
      SchedulerOptions o = with_retries(n, 1);
      o.fail_fast = true;
      auto result = r.run({make_entry("flaky", failing_first(1)), make_entry("after", pass)}, o);
      ASSERT_TRUE(result.ok());
      EXPECT_FALSE(result.value()) << n << " workers: not stopped";
      EXPECT_EQ(events_of(r.formatter.events, "after"), (std::vector<std::string>{"start after", "result after ok"}))
          << n << " workers";
      EXPECT_EQ(r.state.passed, 2u);
    }
    {
      SchedulerRun r;
      SchedulerOptions o = with_retries(n, 1);
      o.fail_fast = true;
      auto blocked = [gate]() -> BodyResult {
        gate->wait();
        return {};
      };
      std::vector<TestEntry> entries = {make_entry("broken", failing_first(100))};
      // At two workers "blocked" starts right after "broken", so its start event sits second and
      // it is abandoned when broken's result stops the run.
      if (n > 1) entries.push_back(make_entry("blocked", blocked));
      entries.push_back(make_entry("never", pass));
      auto result = r.run(entries, o);
      ASSERT_TRUE(result.ok());
      EXPECT_TRUE(result.value()) << n << " workers: stopped";
      std::vector<std::string> expected = {"start broken", "retried broken try 1",
                                           "result broken failed after 2 tries"};
      if (n > 1) expected.insert(expected.begin() + 1, "start blocked");
      EXPECT_EQ(r.formatter.events, expected) << n << " workers";
      EXPECT_EQ(r.state.failed, 1u);
    }
  }
  gate->release();
}

// An I/O error of a retried try's report ends the run there.
TEST(SchedulerRetries, IoErrorOfATryEndsTheRunWithNoFurtherCall) {
  for (const std::size_t n : {1u, 2u}) {
    SchedulerRun r;
    // handle_completion returns the formatter's error before record_retried, so the failed try is
    // not kept and the run ends at that event.
    r.formatter.fail_on = "retried b try 1";
    auto result = r.run({make_entry("a", pass), make_entry("b", failing_first(1)), make_entry("c", pass)},
                        with_retries(n, 1));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind(), ErrorKind::BrokenPipe);
    EXPECT_EQ(r.formatter.events.back(), "retried b try 1") << n << " workers";
    EXPECT_TRUE(r.state.failed_tries.empty()) << "a try whose report failed is not kept";
  }
}

// Without retries a failing test reports no try and its result no count.
TEST(SchedulerRetries, NoneWithoutTheSetting) {
  SchedulerRun r;
  // With zero retries, handle_retried_tries returns at once. Each failing test gives a single
  // result and no failed tries.
  ASSERT_TRUE(r.run({make_entry("broken", failing_first(1)), make_entry("next", failing_first(1))}, workers(1)).ok());
  EXPECT_EQ(r.formatter.events,
            (std::vector<std::string>{"start broken", "result broken failed", "start next", "result next failed"}));
  EXPECT_TRUE(r.state.failed_tries.empty());
}

// Completions come out in arrival order however sends and receives
// interleave, including when the receiver falls behind by many and the
// queue's storage is reused or shifted.
TEST(CompletionChannelOrder, ArrivalOrderAcrossBacklogsAndDrains) {
  // Sends and receives alternate in uneven batches. The backlog goes from 0 up to 100, then 50,
  // 55, 0, 1 and back to 0. In total 385 completions are sent and 385 received, each checked
  // against the next expected id.
  CompletionChannel channel;
  std::size_t sent = 0;
  std::size_t received = 0;
  auto send = [&](std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) channel.send(TestCompletion{sent++, {}, TestOutcome::ok(), std::nullopt, {}});
  };
  auto receive = [&](std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(channel.receive().id, received++);
  };
  for (const auto& [in, out] : std::vector<std::pair<std::size_t, std::size_t>>{
           {1, 1}, {3, 3}, {200, 100}, {100, 150}, {10, 5}, {0, 55}, {70, 69}, {1, 2}}) {
    send(in);
    receive(out);
  }
  EXPECT_EQ(received, sent);
  // An empty channel with a deadline already reached returns nothing. One waiting completion is
  // still returned under the same deadline.
  EXPECT_FALSE(channel.receive_until(CompletionChannel::Clock::now()).has_value());
  send(1);
  ASSERT_TRUE(channel.receive_until(CompletionChannel::Clock::now()).has_value());
}

}  // namespace
}  // namespace runner
