// results.cpp - counting a finished test into the run's totals and lists.
#include "runner/results.h"

namespace runner {

void RunState::record(TestCompletion completion) {
  if (completion.outcome.flaky) {
    FlakyTest flaky{completion.desc.name, completion.outcome.tries, {}, completion.outcome.card};
    for (const TestWithOutput& failed : failed_tries) {
      if (failed.desc.name == flaky.name && failed.card) flaky.failed_cards.push_back(*failed.card);
    }
    flaky_tests.push_back(std::move(flaky));
  }
  TestDescriptor& desc = completion.desc;
  CapturedBytes& output = completion.output;
  // A test that took one try needs no try named.
  const std::size_t try_number = retries && completion.outcome.tries > 1 ? completion.outcome.tries : 0;
  std::optional<std::string>& card = completion.outcome.card;
  switch (completion.outcome.kind) {
    case TestOutcome::Kind::Ok:
      ++passed;
      // Only the successes section shows a pass's output: without it the
      // bytes go now, so a long run keeps no output of its passes.
      if (!display_output) CapturedBytes().swap(output);
      successes.push_back({std::move(desc), std::move(output), std::nullopt, try_number, std::move(card)});
      break;
    case TestOutcome::Kind::Failed:
      ++failed;
      failures.push_back({std::move(desc), std::move(output), std::nullopt, try_number, std::move(card)});
      break;
    case TestOutcome::Kind::FailedWithMessage:
      ++failed;
      failures.push_back(
          {std::move(desc), std::move(output), std::move(completion.outcome.message), try_number, std::move(card)});
      break;
    case TestOutcome::Kind::Ignored:
      ++ignored;
      ignores.push_back({std::move(desc), std::move(output), std::nullopt, 0, std::nullopt});
      break;
    case TestOutcome::Kind::Bench:
      metrics[desc.name] = {completion.outcome.bench.median, completion.outcome.bench.deviation};
      ++measured;
      break;
    case TestOutcome::Kind::TimeLimitExceeded:
      ++failed;
      time_failures.push_back({std::move(desc), std::move(output), std::nullopt, try_number, std::move(card)});
      break;
  }
}

void RunState::record_retried(TestCompletion completion) {
  TestWithOutput entry{std::move(completion.desc), std::move(completion.output), std::nullopt, completion.outcome.tries,
                       std::move(completion.outcome.card)};
  if (completion.outcome.kind == TestOutcome::Kind::FailedWithMessage) {
    entry.note = std::move(completion.outcome.message);
  }
  failed_tries.push_back(std::move(entry));
}

}  // namespace runner
