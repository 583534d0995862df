// startup.h - process start-up before the suite hands over to the runner.
#pragma once

#include <string>
#include <vector>

namespace runner {

/// Installs the out-of-memory handler (out_of_memory.h), makes sure
/// descriptors 0, 1 and 2 are open (a closed one is opened on
/// /dev/null; the process aborts if that fails), ignores SIGPIPE so writes to
/// a closed pipe fail with EPIPE instead, puts SIGCHLD back to its default
/// disposition, installs the handlers that end child process groups on
/// SIGINT, SIGTERM and SIGHUP (ending_signals.h) and a terminate handler that
/// kills them before the default one, marks the environment its children
/// inherit (orphan_guard.h), remembers the arguments and names the calling
/// (main) thread "main".
void start_up(int argc, char** argv);

/// The raw process arguments remembered by start_up, program name first.
const std::vector<std::string>& process_arguments();

}  // namespace runner
