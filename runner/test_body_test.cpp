// test_body_test.cpp - a test's tries: the failed tries that run again, the
// result after them, the cards each try avoids, and the benchmarks that run
// once.
#include "runner/test_body.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "runner/bench.h"
#include "runner/run_test_support.h"
#include "runner/runtime/test_scope.h"

namespace runner {
namespace {

using namespace testing_support;

// A body that fails its first `failures` calls ("call {n}"), then passes;
// `calls` counts them.
std::function<BodyResult()> failing_first(int failures, std::shared_ptr<std::atomic<int>> calls) {
  return [calls, failures]() -> BodyResult {
    const int call = calls->fetch_add(1) + 1;
    if (call <= failures) fail("call " + std::to_string(call));
    return {};
  };
}

TestRunOptions with_retries(std::size_t retries, bool flaky_fails = false) {
  TestRunOptions options;
  options.retry = {retries, flaky_fails};
  return options;
}

// The tries of `entry`: the completions handed to the callback, then the
// result.
struct Tries {
  std::vector<TestCompletion> retried;
  TestCompletion result;
};

Tries run_tries(const TestEntry& entry, const TestRunOptions& options) {
  Tries tries;
  tries.result = run_test_tries(7, entry, options, [&](TestCompletion c) { tries.retried.push_back(std::move(c)); });
  return tries;
}

TEST(TestTries, FailingTwiceThenPassingIsAFlakyPassOnTheThirdTry) {
  auto calls = std::make_shared<std::atomic<int>>(0);
  const Tries tries = run_tries(make_entry("t", failing_first(2, calls)), with_retries(5));
  EXPECT_EQ(calls->load(), 3) << "no try after the pass";
  ASSERT_EQ(tries.retried.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    const TestCompletion& tried = tries.retried[i];
    EXPECT_TRUE(tried.retried);
    EXPECT_EQ(tried.id, 7u);
    EXPECT_EQ(tried.outcome.tries, i + 1);
    EXPECT_EQ(tried.outcome.kind, TestOutcome::Kind::Failed);
    EXPECT_EQ(tried.outcome.message, "call " + std::to_string(i + 1));
    EXPECT_FALSE(tried.outcome.flaky);
    // Each try has a capture of its own.
    EXPECT_NE(tried.output.view().find("call " + std::to_string(i + 1) + "\n"), std::string::npos);
    EXPECT_EQ(tried.output.view().find("call " + std::to_string(2 - i) + "\n"), std::string::npos);
  }
  EXPECT_FALSE(tries.result.retried);
  EXPECT_EQ(tries.result.outcome.kind, TestOutcome::Kind::Ok);
  EXPECT_EQ(tries.result.outcome.tries, 3u);
  EXPECT_TRUE(tries.result.outcome.flaky);
  EXPECT_EQ(tries.result.output, "");
}

TEST(TestTries, TriesAndTheirResult) {
  struct Case {
    int failures;  // of the body's first calls
    std::size_t retries;
    bool flaky_fails;
    std::size_t retried;  // tries handed to the callback
    TestOutcome::Kind kind;
    std::size_t tries;
    bool flaky;
    const char* why;
  };
  const Case cases[] = {
      {0, 0, false, 0, TestOutcome::Kind::Ok, 1, false, "no retries, a pass"},
      {1, 0, false, 0, TestOutcome::Kind::Failed, 1, false, "no retries: the failure is the result"},
      {0, 3, false, 0, TestOutcome::Kind::Ok, 1, false, "passed at once: no try runs again"},
      {100, 2, false, 2, TestOutcome::Kind::Failed, 3, false, "retries exhausted: the last try's failure"},
      {2, 2, false, 2, TestOutcome::Kind::Ok, 3, true, "passed on the last try left"},
      {1, 1, true, 1, TestOutcome::Kind::FailedWithMessage, 2, true, "QEL_TEST_FLAKY=fail"},
      {100, 1, true, 1, TestOutcome::Kind::Failed, 2, false, "QEL_TEST_FLAKY=fail: failing every try is no flake"},
      {0, 1, true, 0, TestOutcome::Kind::Ok, 1, false, "QEL_TEST_FLAKY=fail: a pass at once still passes"},
  };
  for (const Case& c : cases) {
    auto calls = std::make_shared<std::atomic<int>>(0);
    const Tries tries = run_tries(make_entry("t", failing_first(c.failures, calls)), with_retries(c.retries, c.flaky_fails));
    EXPECT_EQ(tries.retried.size(), c.retried) << c.why;
    EXPECT_EQ(tries.result.outcome.kind, c.kind) << c.why;
    EXPECT_EQ(tries.result.outcome.tries, c.tries) << c.why;
    EXPECT_EQ(tries.result.outcome.flaky, c.flaky) << c.why;
    EXPECT_EQ(static_cast<std::size_t>(calls->load()), c.tries) << c.why;
  }
}

TEST(TestTries, FlakyPassCountedAsAFailureSaysWhy) {
  auto calls = std::make_shared<std::atomic<int>>(0);
  const Tries tries = run_tries(make_entry("t", [calls]() -> BodyResult {
                                  set_test_card(calls->fetch_add(1) == 0 ? "k0" : "k1");
                                  if (calls->load() == 1) fail("first");
                                  return {};
                                }),
                                with_retries(3, true));
  ASSERT_EQ(tries.retried.size(), 1u);
  EXPECT_EQ(tries.result.outcome.kind, TestOutcome::Kind::FailedWithMessage);
  EXPECT_EQ(tries.result.outcome.message,
            "flaky: passed on try 2 after failing, which QEL_TEST_FLAKY=fail counts as a failure");
  EXPECT_TRUE(tries.result.outcome.is_failure());
  EXPECT_EQ(tries.result.outcome.tries, 2u);
  EXPECT_TRUE(tries.result.outcome.flaky);
  EXPECT_EQ(tries.result.outcome.card, "k1") << "the card of the try that passed";
}

// Each try avoids the cards of the failed tries before it, oldest first; a
// try that held no card adds none. Each completion names its own try's card.
TEST(TestTries, EachTryAvoidsTheCardsTheTestFailedOn) {
  auto calls = std::make_shared<std::atomic<int>>(0);
  auto seen = std::make_shared<std::vector<std::vector<std::string>>>();
  const char* cards[] = {"k0", nullptr, "k2", "k3"};
  const Tries tries = run_tries(make_entry("t", [calls, seen, cards]() -> BodyResult {
                                  const int call = calls->fetch_add(1);
                                  seen->push_back(cards_to_avoid());
                                  if (cards[call] != nullptr) set_test_card(cards[call]);
                                  if (call < 3) fail("on the wrong card");
                                  return {};
                                }),
                                with_retries(3));
  using Cards = std::vector<std::string>;
  EXPECT_EQ(*seen, (std::vector<Cards>{{}, {"k0"}, {"k0"}, {"k0", "k2"}}));
  ASSERT_EQ(tries.retried.size(), 3u);
  EXPECT_EQ(tries.retried[0].outcome.card, "k0");
  EXPECT_EQ(tries.retried[1].outcome.card, std::nullopt);
  EXPECT_EQ(tries.retried[2].outcome.card, "k2");
  EXPECT_EQ(tries.result.outcome.card, "k3");
  EXPECT_TRUE(cards_to_avoid().empty()) << "nothing outside a test";
}

// A try over the time limit is a failure like any other, and runs again.
TEST(TestTries, ATimeLimitFailureRunsAgain) {
  TestRunOptions options = with_retries(1);
  TimeOptions limits;
  limits.ensure_time = true;
  limits.integration_limits = {1ms, 1ms};
  options.time_options = limits;
  const Tries tries = run_tries(make_entry("slow", []() -> BodyResult {
                                  std::this_thread::sleep_for(5ms);  // over the limit however the clock runs
                                  return {};
                                }),
                                options);
  ASSERT_EQ(tries.retried.size(), 1u);
  EXPECT_EQ(tries.retried[0].outcome.kind, TestOutcome::Kind::TimeLimitExceeded);
  EXPECT_TRUE(tries.retried[0].exec_time.has_value());
  EXPECT_EQ(tries.result.outcome.kind, TestOutcome::Kind::TimeLimitExceeded);
  EXPECT_EQ(tries.result.outcome.tries, 2u);
}

// A benchmark that is measured runs once, failing or not; one run as a test
// (--test) is a test, and runs again.
TEST(TestTries, AMeasuredBenchmarkRunsOnce) {
  const struct {
    EntryKind kind;
    bool fails;
    std::size_t calls;
    TestOutcome::Kind result;
  } cases[] = {
      {EntryKind::Benchmark, true, 1, TestOutcome::Kind::Failed},
      {EntryKind::Benchmark, false, 1, TestOutcome::Kind::Bench},
      {EntryKind::BenchmarkAsTest, true, 3, TestOutcome::Kind::Failed},
  };
  for (const auto& c : cases) {
    auto calls = std::make_shared<std::atomic<int>>(0);
    const bool fails = c.fails;
    TestEntry entry = catalogue_entry("b", "tests/fake.cpp", 3, 4, TestKind::Integration,
                                      TestBody::benchmark([calls, fails](Bencher& bencher) -> BodyResult {
                                        calls->fetch_add(1);
                                        if (fails) fail("no figures");
                                        bencher.iter([] {});
                                        return {};
                                      }));
    entry.body.kind = c.kind;
    const Tries tries = run_tries(entry, with_retries(2));
    EXPECT_EQ(static_cast<std::size_t>(calls->load()), c.calls) << static_cast<int>(c.kind) << " " << c.fails;
    EXPECT_EQ(tries.retried.size(), c.calls - 1) << static_cast<int>(c.kind) << " " << c.fails;
    EXPECT_EQ(tries.result.outcome.kind, c.result) << static_cast<int>(c.kind) << " " << c.fails;
    EXPECT_EQ(tries.result.outcome.tries, c.calls) << static_cast<int>(c.kind) << " " << c.fails;
  }
}

}  // namespace
}  // namespace runner
