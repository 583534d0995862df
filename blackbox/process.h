// process.h - running a built executable and collecting what it did.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace blackbox {

/// Where the child's standard output goes.
enum class Stdout {
  Captured,     // a file, read back afterwards
  Closed,       // descriptor 1 closed when the child starts
  BrokenPipe,   // a pipe whose reading end is already closed
  Terminal,     // a pseudo-terminal in raw mode, read while the child runs
};

struct Finished {
  int wait_status = 0;  // raw, as waitpid gives it
  std::string out;
  std::string err;
  long max_rss_kib = 0;  // the program's peak resident memory
  bool exited_with(int code) const;
  bool killed_by(int signal) const;
};

/// Runs `exe` with `args` and an environment made of this process's
/// environment without any QEL_ variable, then QEL_BACKTRACE=0, then `env`;
/// a variable of `env` replaces the one of the same name before it.
Finished run(const std::string& exe, const std::vector<std::string>& args,
             const std::vector<std::pair<std::string, std::string>>& env = {},
             Stdout out = Stdout::Captured);

/// Starts `exe` as run does, its standard output going to /dev/null and its
/// standard error to the file `err_path`, and returns at once: the pid, for
/// the caller to signal and reap.
pid_t start_in_background(const std::string& exe, const std::vector<std::string>& args,
                          const std::vector<std::pair<std::string, std::string>>& env, const std::string& err_path);

/// Output with what changes from run to run replaced: thread ids by "{tid}"
/// and elapsed times by "{time}".
std::string normalise(const std::string& text);

/// The contents of a file below the golden directory.
std::string golden(const std::string& name);

}  // namespace blackbox
