// runner_options.h - the runner's own option table, help page and the names
// of its environment settings.
#pragma once

#include <string>
#include <string_view>

#include "runner/cli/options.h"

namespace runner {

/// Environment settings read while the command line is processed.
inline constexpr std::string_view kExperimentalVar = "QEL_TEST_EXPERIMENTAL";
inline constexpr std::string_view kNoCaptureVar = "QEL_TEST_NOCAPTURE";
inline constexpr std::string_view kShuffleVar = "QEL_TEST_SHUFFLE";
inline constexpr std::string_view kShuffleSeedVar = "QEL_TEST_SHUFFLE_SEED";
inline constexpr std::string_view kThreadsVar = "QEL_TEST_THREADS";
inline constexpr std::string_view kTimeUnitVar = "QEL_TEST_TIME_UNIT";
inline constexpr std::string_view kTimeIntegrationVar = "QEL_TEST_TIME_INTEGRATION";
inline constexpr std::string_view kTimeDocVar = "QEL_TEST_TIME_DOC";

/// The runner's options in help order. With `include_hidden`, the hidden
/// synonym `--nocapture` follows them (it is accepted but never shown).
OptionTable runner_option_table(bool include_hidden = true);

/// The whole help page for a program invoked as `program_name`.
std::string help_page(std::string_view program_name);

}  // namespace runner
