// test_body.cpp - one body run with its capture and clock.
#include "runner/test_body.h"

#include <chrono>
#include <functional>
#include <memory>

#include "runner/bench.h"
#include "runner/outcome.h"
#include "runner/runtime/capture.h"
#include "runner/runtime/test_scope.h"
#include "runner/runtime/trace_recorder.h"

namespace runner {

namespace {

using Clock = std::chrono::steady_clock;

// Installs `capture` on the calling thread for one body and puts back what
// was there before (the driver's thread runs bodies itself when no thread
// can be created).
class ScopedCapture {
 public:
  explicit ScopedCapture(std::shared_ptr<CaptureBuffer> capture) : saved_(current_capture()) {
    set_current_capture(std::move(capture));
  }
  ~ScopedCapture() { set_current_capture(std::move(saved_)); }
  ScopedCapture(const ScopedCapture&) = delete;
  ScopedCapture& operator=(const ScopedCapture&) = delete;

 private:
  std::shared_ptr<CaptureBuffer> saved_;
};

}  // namespace

TestCompletion run_test_body(std::size_t id, const TestEntry& entry, const TestRunOptions& options,
                             std::vector<std::string> avoid_cards) {
  auto capture = std::make_shared<CaptureBuffer>();
  std::optional<FailurePayload> failure;
  std::optional<Duration> duration;
  std::optional<BenchSamples> samples;
  std::optional<std::string> card;
  {
    // What the test holds (a card, say) is given back when its body ends.
    TestScope scope(std::move(avoid_cards));
    std::optional<ScopedCapture> scoped;
    if (options.capture) scoped.emplace(capture);
    std::optional<Clock::time_point> start;
    if (options.time_options) start = Clock::now();
    switch (entry.body.kind) {
      case EntryKind::Test:
        failure = call_body(entry.body.test, entry.desc);
        break;
      case EntryKind::BenchmarkAsTest:
      case EntryKind::Benchmark: {
        Bencher bencher(entry.body.kind == EntryKind::Benchmark ? Bencher::Mode::Measure
                                                                 : Bencher::Mode::Once);
        const auto& bench = entry.body.bench;
        failure = call_body([&]() -> BodyResult {
          if (!bench) throw std::bad_function_call();
          return bench(bencher);
        }, entry.desc);
        samples = bencher.samples();
        break;
      }
    }
    if (start) duration = std::chrono::duration_cast<Duration>(Clock::now() - *start);
    card = scope.card();
  }
  TestOutcome outcome;
  if (entry.body.kind == EntryKind::Benchmark) {
    outcome = failure ? TestOutcome::failed() : TestOutcome::bench_result(samples.value_or(BenchSamples{}));
  } else {
    outcome = classify_outcome(entry.desc, failure, duration, options.time_options);
  }
  outcome.card = std::move(card);
  // Taken, not copied: threads the body started and that write later write
  // into the emptied buffer, and their output is not reported either way.
  return TestCompletion{id, entry.desc, std::move(outcome), duration, capture->take()};
}

TestCompletion run_test_tries(std::size_t id, const TestEntry& entry, const TestRunOptions& options,
                              const std::function<void(TestCompletion)>& retried) {
  const std::size_t tries = entry.body.kind == EntryKind::Benchmark ? 1 : options.retry.retries + 1;
  std::vector<std::string> failed_cards;
  for (std::size_t attempt = 1;; ++attempt) {
    TestCompletion completion = [&] {
      // Ended before its completion goes anywhere: a report that reads the
      // try finds it whole.
      const TracedTry traced(entry.desc.name, attempt);
      return run_test_body(id, entry, options, failed_cards);
    }();
    completion.outcome.tries = attempt;
    if (!completion.outcome.is_failure() || attempt == tries) {
      if (attempt > 1 && !completion.outcome.is_failure()) {
        completion.outcome.flaky = true;
        if (options.retry.flaky_fails) {
          TestOutcome counted = TestOutcome::failed_with_message("flaky: passed on try " + std::to_string(attempt) +
                                                                 " after failing, which QEL_TEST_FLAKY=fail counts "
                                                                 "as a failure");
          counted.card = std::move(completion.outcome.card);
          counted.tries = attempt;
          counted.flaky = true;
          completion.outcome = std::move(counted);
        }
      }
      return completion;
    }
    if (completion.outcome.card) failed_cards.push_back(*completion.outcome.card);
    completion.retried = true;
    retried(std::move(completion));
  }
}

}  // namespace runner
