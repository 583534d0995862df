// results_test.cpp - tests of counting finished tests into a run's state.
#include "runner/results.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace runner {
namespace {

TestDescriptor named(std::string name) {
  TestDescriptor desc;
  desc.name = std::move(name);
  return desc;
}

TEST(RunStateRecord, EachOutcomeUpdatesItsCounterAndList) {
  BenchSamples figures;
  figures.median = 1500;
  figures.deviation = 300;
  struct Row {
    TestOutcome outcome;
    std::size_t passed, failed, ignored, measured;
    std::size_t successes, failures, ignores, time_failures;
    std::string listed_output;  // as the list holds it
    std::optional<std::string> note;
    const char* why;
  } rows[] = {
      {TestOutcome::ok(), 1, 0, 0, 0, 1, 0, 0, 0, "", {}, "a pass, whose output only --show-output shows"},
      {TestOutcome::failed("the stop's text"), 0, 1, 0, 0, 0, 1, 0, 0, "out\n", {},
       "a failure keeps its output as is, and its text is no note"},
      {TestOutcome::failed_with_message("did not panic"), 0, 1, 0, 0, 0, 1, 0, 0, "out\n", "did not panic",
       "the message travels as the note, the output stays as it is"},
      {TestOutcome::failed_with_message(""), 0, 1, 0, 0, 0, 1, 0, 0, "out\n", "",
       "an empty message is still a note"},
      {TestOutcome::ignored(), 0, 0, 1, 0, 0, 0, 1, 0, "out\n", {}, "ignored"},
      {TestOutcome::time_limit_exceeded(), 0, 1, 0, 0, 0, 0, 0, 1, "out\n", {}, "too slow: its own list"},
      {TestOutcome::bench_result(figures), 0, 0, 0, 1, 0, 0, 0, 0, "", {}, "measured: metrics only"},
  };
  for (const Row& row : rows) {
    RunState state;
    state.total = 7;
    state.record({3, named("t"), row.outcome, std::nullopt, "out\n"});
    EXPECT_EQ(std::vector<std::size_t>({state.passed, state.failed, state.ignored, state.measured}),
              std::vector<std::size_t>({row.passed, row.failed, row.ignored, row.measured}))
        << row.why;
    EXPECT_EQ(state.total, 7u) << row.why << ": the total is the driver's";
    EXPECT_EQ(std::vector<std::size_t>({state.successes.size(), state.failures.size(),
                                        state.ignores.size(), state.time_failures.size()}),
              std::vector<std::size_t>({row.successes, row.failures, row.ignores, row.time_failures}))
        << row.why;
    for (const auto* list : {&state.successes, &state.failures, &state.ignores, &state.time_failures}) {
      if (!list->empty()) {
        EXPECT_EQ(list->front().desc.name, "t") << row.why;
        EXPECT_EQ(list->front().output, row.listed_output) << row.why;
        EXPECT_EQ(list->front().note, row.note) << row.why;
      }
    }
    if (row.measured == 1) {
      EXPECT_EQ(state.metrics.at("t"), std::make_pair(1500.0, 300.0));
    } else {
      EXPECT_TRUE(state.metrics.empty()) << row.why;
    }
  }
}

// Formats keep views of the outputs until the run finishes: neither recording
// nor the lists' growth may move the bytes.
TEST(RunStateRecord, OutputBytesStayWhereTheyAre) {
  RunState state;
  state.display_output = true;  // else a pass's bytes go at once
  std::vector<const char*> at;
  std::vector<std::string> texts;
  for (int i = 0; i < 100; ++i) {
    const TestOutcome outcome = i % 3 == 0 ? TestOutcome::ok()
                                : i % 3 == 1 ? TestOutcome::failed()
                                             : TestOutcome::failed_with_message("m");
    TestCompletion completion{static_cast<std::size_t>(i), named("t"), outcome, std::nullopt,
                              "output " + std::to_string(i)};
    at.push_back(completion.output.data());
    texts.push_back(completion.output.str());
    state.record(std::move(completion));
  }
  std::size_t ok = 0, failure = 0;
  for (int i = 0; i < 100; ++i) {
    const TestWithOutput& entry = i % 3 == 0 ? state.successes[ok++] : state.failures[failure++];
    EXPECT_EQ(entry.output.data(), at[i]) << i;
    EXPECT_EQ(entry.output, texts[i]) << i;
  }
  EXPECT_EQ(state.passed + state.failed, 100u);
}

// A long run keeps nothing of its passes' output unless the successes
// section will show it.
TEST(RunStateRecord, APassKeepsItsOutputOnlyForTheSuccessesSection) {
  for (const bool display : {false, true}) {
    RunState state;
    state.display_output = display;
    state.record({0, named("t"), TestOutcome::ok(), std::nullopt, std::string(1 << 20, 'x')});
    ASSERT_EQ(state.successes.size(), 1u);
    EXPECT_EQ(state.successes.front().output.size(), display ? std::size_t{1} << 20 : 0u) << display;
  }
}

// Failed tries that ran again wait in their own list, counted nowhere; a
// flaky result names the cards its test failed on, in try order.
TEST(RunStateRecord, RetriedTriesAndFlakyTests) {
  RunState state;
  state.retries = true;
  const auto on_card = [](TestOutcome outcome, std::size_t tries, const char* card) {
    outcome.tries = tries;
    outcome.card = card;
    return outcome;
  };
  for (const char* card : {"2", "1"}) {
    TestCompletion tried{0, named("t"), on_card(TestOutcome::failed_with_message("boom"), card[0] == '2' ? 1 : 2, card),
                         std::nullopt, "try output"};
    tried.retried = true;
    state.record_retried(std::move(tried));
  }
  TestOutcome passed = on_card(TestOutcome::ok(), 3, "0");
  passed.flaky = true;
  state.record({0, named("t"), passed, std::nullopt, {}});
  state.record({1, named("u"), on_card(TestOutcome::failed(), 1, "0"), std::nullopt, {}});

  EXPECT_EQ(std::vector<std::size_t>({state.passed, state.failed}), std::vector<std::size_t>({1, 1}));
  ASSERT_EQ(state.failed_tries.size(), 2u);
  EXPECT_EQ(state.failed_tries[0].try_number, 1u);
  EXPECT_EQ(state.failed_tries[1].card, "1");
  EXPECT_EQ(state.failed_tries[1].note, "boom");
  EXPECT_EQ(state.failed_tries[1].output, "try output");
  ASSERT_EQ(state.flaky_tests.size(), 1u);
  EXPECT_EQ(state.flaky_tests[0].name, "t");
  EXPECT_EQ(state.flaky_tests[0].tries, 3u);
  EXPECT_EQ(state.flaky_tests[0].failed_cards, (std::vector<std::string>{"2", "1"}));
  EXPECT_EQ(state.flaky_tests[0].passed_card, "0");
  ASSERT_EQ(state.failures.size(), 1u);
  EXPECT_EQ(state.failures[0].try_number, 0u) << "a test that took one try needs no try named";
  ASSERT_EQ(state.successes.size(), 1u);
  EXPECT_EQ(state.successes[0].try_number, 3u) << "a result after several tries names its try";
}

}  // namespace
}  // namespace runner
