// run_description.h - the properties that name a run in its report files:
// what the CI report file's <testsuite> carries, and what any other report
// that names the run takes from here.
#pragma once

#include <string_view>

#include "runner/runtime/environment.h"
#include "runner/runtime/run_properties.h"
#include "runner/settings.h"

namespace runner {

/// The value a setting whose name reads as a secret's shows instead of its own.
inline constexpr std::string_view kHiddenValue = "(hidden)";

/// Whether a variable's name reads as a secret's: one of its words (between
/// underscores) is TOKEN, SECRET, PASSWORD, PASSWD, CREDENTIAL(S), KEY or
/// PRIVATE, in any case.
bool secret_name(std::string_view name);

/// The run's properties, in this order: `qel.host` (this machine's name),
/// `qel.kernel_release`, the suite's own (suite_properties()), the shard as
/// `qel.shard.index` (from 0) and `qel.shard.total` when the run is one, and
/// every QEL_ variable set in `env` as `qel.env.{NAME}`, in name order, its
/// value as it is, or kHiddenValue for a name that reads as a secret's
/// (only QEL_ variables are ever listed; none of the runner's or the
/// suite's settings is a secret). The mark this process gives its
/// descendants is not a setting and is left out. A pass's own properties
/// (its number, its shuffle seed) are pass_properties.
RunProperties run_properties(const RunSettings& settings, const Environment& env);

}  // namespace runner
