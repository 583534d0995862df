// tries_test_support.h - the outcomes of a test that runs again, for the
// report tests: a failed try, a flaky pass, and one counted as a failure.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>

#include "runner/results.h"

namespace runner::testing_support {

/// `outcome` as try `number` of a test that runs again reports it, or as the
/// result after `number` tries; on `card` when given.
inline TestOutcome on_try(TestOutcome outcome, std::size_t number, std::optional<std::string> card = std::nullopt) {
  outcome.tries = number;
  outcome.card = std::move(card);
  return outcome;
}

/// A pass on try `number` after failed tries.
inline TestOutcome flaky_pass(std::size_t number, std::optional<std::string> card = std::nullopt) {
  TestOutcome outcome = on_try(TestOutcome::ok(), number, std::move(card));
  outcome.flaky = true;
  return outcome;
}

/// The same pass under QEL_TEST_FLAKY=fail: a failure saying so.
inline TestOutcome flaky_pass_counted_failed(std::size_t number) {
  TestOutcome outcome = on_try(TestOutcome::failed_with_message("flaky: passed on try " + std::to_string(number) +
                                                                " after failing, which QEL_TEST_FLAKY=fail counts "
                                                                "as a failure"),
                               number);
  outcome.flaky = true;
  return outcome;
}

}  // namespace runner::testing_support
