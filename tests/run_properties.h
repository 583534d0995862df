// run_properties.h - the suite's own properties in the reports that name a
// run (runner/runtime/run_properties.h): what its results were tested with.
#pragma once

#include <array>
#include <string_view>

#include "runner/runtime/run_properties.h"
#include "tests/launch.h"

namespace suite {

/// The runner programs the scenarios start, in name order.
inline constexpr std::array<std::string_view, 3> kRunnerPrograms = {"qel-hardware-e2e", "qel-host-e2e",
                                                                    "qel-randomized-e2e"};

/// The suite's revision as the build recorded it: the commit of the checkout
/// it was built from ("-dirty" when tracked files differed), else "unknown".
std::string_view suite_revision();

/// `suite.revision`; `suite.runner_dir` (runner_directory()); for each of
/// kRunnerPrograms `suite.runner.{name}.sha256`, its file's SHA-256, or
/// "unreadable: {error}" when it cannot be read; and with a pool of cards
/// (pool_cards of `settings`) `k310.cards`, its ids joined by commas.
runner::RunProperties run_properties(const SuiteSettings& settings);

}  // namespace suite
