// runner_options.h - the runner's own option table and help page.
#pragma once

#include <string>
#include <string_view>

#include "runner/cli/environment_settings.h"
#include "runner/cli/options.h"

namespace runner {

/// The runner's options in help order. With `include_hidden`, the hidden
/// synonym `--nocapture` follows them (it is accepted but never shown).
OptionTable runner_option_table(bool include_hidden = true);

/// The whole help page for a program invoked as `program_name`.
std::string help_page(std::string_view program_name);

}  // namespace runner
