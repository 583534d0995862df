// results.cpp - counting a finished test into the run's totals and lists.
#include "runner/results.h"

namespace runner {

void RunState::record(TestCompletion completion) {
  TestDescriptor& desc = completion.desc;
  CapturedBytes& output = completion.output;
  switch (completion.outcome.kind) {
    case TestOutcome::Kind::Ok:
      ++passed;
      successes.push_back({std::move(desc), std::move(output), std::nullopt});
      break;
    case TestOutcome::Kind::Failed:
      ++failed;
      failures.push_back({std::move(desc), std::move(output), std::nullopt});
      break;
    case TestOutcome::Kind::FailedWithMessage:
      ++failed;
      failures.push_back({std::move(desc), std::move(output), std::move(completion.outcome.message)});
      break;
    case TestOutcome::Kind::Ignored:
      ++ignored;
      ignores.push_back({std::move(desc), std::move(output), std::nullopt});
      break;
    case TestOutcome::Kind::Bench:
      metrics[desc.name] = {completion.outcome.bench.median, completion.outcome.bench.deviation};
      ++measured;
      break;
    case TestOutcome::Kind::TimeLimitExceeded:
      ++failed;
      time_failures.push_back({std::move(desc), std::move(output), std::nullopt});
      break;
  }
}

}  // namespace runner
