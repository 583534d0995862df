// scheduler.cpp - starting tests on their threads and handling their completions.
#include "runner/scheduler.h"

#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "runner/report/console_common.h"
#include "runner/runtime/failure.h"
#include "runner/runtime/io_error.h"
#include "runner/runtime/test_activity.h"

namespace runner {

namespace {

using Clock = std::chrono::steady_clock;

// A pass whose thread was stopped after sending its completion becomes a
// failure. It applies where a thread is joined before its completion is
// handled (benchmarks, tests with one worker); a test's thread sends as its
// last act, so nothing can stop it after that.
TestCompletion finish(bool stopped_late, TestCompletion completion) {
  if (stopped_late && completion.outcome.kind == TestOutcome::Kind::Ok) {
    TestOutcome failed = TestOutcome::failed_with_message("panicked after reporting success");
    failed.card = std::move(completion.outcome.card);
    failed.tries = completion.outcome.tries;
    failed.flaky = completion.outcome.flaky;
    completion.outcome = std::move(failed);
  }
  return completion;
}

// One test on its thread. The work holds its own copies, since a test the
// driver abandons may outlive it. Sending the completion is the thread's
// last act: nothing that could stop it comes after, so the driver handles the
// completion at once and joins the thread later.
struct TestJob {
  std::shared_ptr<CompletionChannel> channel;
  std::size_t id;
  std::shared_ptr<const TestEntry> entry;
  TestRunOptions options;
  std::shared_ptr<TestActivity> activity;  // the board's record of the test's waits, if any

  void operator()() const {
    const ActivityScope scope(activity);
    TestCompletion completion;
    try {
      completion =
          run_test_tries(id, *entry, options, [this](TestCompletion retried) { channel->send(std::move(retried)); });
    } catch (...) {  // out of memory while recording the result
      completion = TestCompletion{id, entry->desc, TestOutcome::failed(), std::nullopt, {}};
    }
    channel->send(std::move(completion));
  }
};

// Threads whose tests have handed over their results: they are ending on
// their own, and are joined once the driver has other work behind it.
void join_all(std::vector<TestThread>& ended) {
  for (TestThread& thread : ended) thread.join();
  ended.clear();
}

}  // namespace

TestScheduler::TestScheduler(ReportFormatter& formatter, RunState& state, SchedulerOptions options)
    : formatter_(formatter), state_(state), options_(std::move(options)) {}

IoStatus TestScheduler::handle_completion(TestCompletion c) {
  if (c.retried) {
    if (IoStatus s = formatter_.on_test_retried(c.desc, c.outcome, c.exec_time, c.output, state_); !s) return s;
    state_.record_retried(std::move(c));
    return {};
  }
  if (options_.board != nullptr) options_.board->test_reported(c.id, c.outcome);
  if (options_.log != nullptr) {
    if (IoStatus s = options_.log->write(log_line(c.desc, c.outcome, c.exec_time)); !s) return s;
  }
  if (IoStatus s = formatter_.on_test_result(c.desc, c.outcome, c.exec_time, c.output, state_); !s) {
    return s;
  }
  const std::size_t id = c.id;
  state_.record(std::move(c));
  if (options_.board != nullptr) options_.board->test_finished(id, state_);
  return {};
}

TestThread TestScheduler::start(const NumberedEntry& test, bool force_ignore, TestThread::Placement placement) {
  const TestDescriptor& desc = test.entry->desc;
  std::shared_ptr<TestActivity> activity =
      options_.board != nullptr ? options_.board->test_started(test.id, desc.name) : nullptr;
  if (desc.ignore || force_ignore) {
    channel_->send(TestCompletion{test.id, desc, TestOutcome::ignored(), std::nullopt, {}});
    return {};
  }
  const TestJob job{channel_, test.id, test.entry, options_.test, std::move(activity)};
  int err = options_.spawn_fault ? options_.spawn_fault() : 0;
  TestThread thread;
  if (err == 0) err = TestThread::spawn(desc.name, options_.stack_size, job, thread, placement);
  if (err == 0) return thread;
  if (kind_of_errno(err) == ErrorKind::WouldBlock) {
    // No thread to be had: run it here and now. Until it ends, nothing else
    // happens (no long-running warning, no other result), so say so.
    if (options_.warnings != nullptr) {
      (void)options_.warnings->write("warning: no thread could be created for test " + desc.name + " (" +
                                     IoError::os(err).display() +
                                     "); it runs on the main thread, which waits for it before anything else\n");
      (void)options_.warnings->flush();
    }
    job();
    return {};
  }
  fail("failed to spawn thread to run test: " + IoError::os(err).display());
}

IoStatus TestScheduler::handle_retried_tries() {
  if (options_.test.retry.retries == 0) return {};
  while (true) {
    TestCompletion completion = channel_->receive();
    const bool last = !completion.retried;
    if (last) {
      // The test's result: back in front for the join's receive.
      channel_->send_first(std::move(completion));
      return {};
    }
    if (IoStatus s = handle_completion(std::move(completion)); !s) return s;
  }
}

bool TestScheduler::stops_run(const TestOutcome& outcome) const {
  return options_.fail_fast && outcome.is_failure();
}

IoResult<bool> TestScheduler::run_tests(std::vector<NumberedEntry> tests) {
  return options_.workers <= 1 ? run_one_at_a_time(std::move(tests)) : run_parallel(std::move(tests));
}

IoResult<bool> TestScheduler::run_one_at_a_time(std::vector<NumberedEntry> tests) {
  // The driver sleeps in the join: the kernel wakes it once the test's thread
  // has ended, so the wake-up never lands on a thread that still has its own
  // ending to do, and the completion, sent as the thread's last act, is
  // waiting in the channel by then (its send wakes nobody).
  for (const NumberedEntry& test : tests) {
    if (IoStatus s = formatter_.on_test_start(test.entry->desc); !s) return s.error();
    TestThread thread = start(test, options_.force_ignore, TestThread::Placement::BesideCaller);
    // Failed tries that run again are reported as they come, before the
    // thread is done.
    if (IoStatus s = handle_retried_tries(); !s) return s.error();
    const bool stopped_late = thread.join();
    TestCompletion completion = finish(stopped_late, channel_->receive());
    const bool stop = stops_run(completion.outcome);
    if (IoStatus s = handle_completion(std::move(completion)); !s) return s.error();
    if (stop) return true;
  }
  return false;
}

IoResult<bool> TestScheduler::run_parallel(std::vector<NumberedEntry> tests) {
  struct Deadline {
    std::size_t id;
    const TestDescriptor* desc;
    Clock::time_point at;
  };
  std::map<std::size_t, TestThread> running;
  std::vector<TestThread> ended;   // results handed over, joined once the next tests started
  std::deque<Deadline> deadlines;  // in start order, so deadlines ascend
  std::size_t next = 0;
  while (true) {
    while (running.size() < options_.workers && next < tests.size()) {
      const NumberedEntry& test = tests[next++];
      const Clock::time_point deadline = Clock::now() + options_.warning_period;
      if (IoStatus s = formatter_.on_test_start(test.entry->desc); !s) return s.error();
      running.emplace(test.id, start(test, options_.force_ignore));
      deadlines.push_back({test.id, &test.entry->desc, deadline});
    }
    join_all(ended);
    if (running.empty()) return false;

    std::optional<TestCompletion> completion;
    while (!completion) {
      completion = deadlines.empty() ? channel_->receive()
                                     : channel_->receive_until(deadlines.front().at);
      const Clock::time_point now = Clock::now();
      while (!deadlines.empty() && deadlines.front().at <= now) {
        const Deadline due = deadlines.front();
        deadlines.pop_front();
        if (running.count(due.id) == 0) continue;
        if (IoStatus s = formatter_.on_test_timeout(*due.desc); !s) return s.error();
      }
    }
    if (completion->retried) {
      if (IoStatus s = handle_completion(std::move(*completion)); !s) return s.error();
      continue;
    }
    if (auto it = running.find(completion->id); it != running.end()) {
      if (it->second.joinable()) ended.push_back(std::move(it->second));
      running.erase(it);
    }
    const bool stop = stops_run(completion->outcome);
    if (IoStatus s = handle_completion(std::move(*completion)); !s) return s.error();
    if (stop) {
      join_all(ended);
      return true;
    }
  }
}

IoStatus TestScheduler::run_benchmarks(std::vector<NumberedEntry> benchmarks) {
  for (const NumberedEntry& bench : benchmarks) {
    if (IoStatus s = formatter_.on_test_start(bench.entry->desc); !s) return s;
    TestThread thread = start(bench, false);
    const bool stopped_late = thread.join();
    if (IoStatus s = handle_completion(finish(stopped_late, channel_->receive())); !s) return s;
  }
  return {};
}

}  // namespace runner
