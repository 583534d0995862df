// command_line.h - turning the process arguments and environment into
// RunSettings, the help page, or a rejection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runner/runtime/byte_sink.h"
#include "runner/runtime/decimal.h"
#include "runner/runtime/environment.h"
#include "runner/settings.h"

namespace runner {

/// The outcome of processing a command line. `settings` is meaningful for
/// Settings only, `error` (one line, without the "error: " prefix) for Error.
struct CommandLineResult {
  enum class Kind { Settings, HelpShown, Error } kind;
  RunSettings settings;
  std::string error;
};

/// Processes `args` (the program name first) and the environment settings
/// (cli/environment_settings.h). Writes the help page to `out` for HelpShown
/// and the `--logfile` deprecation warning, without a line feed, to `err`;
/// nothing else. A malformed environment setting is a failure stop
/// (runner::FailureStop), as is a help page that cannot be written.
CommandLineResult parse_command_line(const std::vector<std::string>& args, const Environment& env,
                                     ByteSink& out, ByteSink& err);

/// The number of worker threads: `--test-threads`; else QEL_TEST_THREADS
/// (read with the settings); else the processors available to this process
/// (at least 1). Call only when a run needs it.
std::size_t effective_thread_count(const RunSettings& settings);

}  // namespace runner
