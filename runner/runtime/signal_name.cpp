// signal_name.cpp - the table of the classic signals' names.
#include "runner/runtime/signal_name.h"

#include <iterator>

namespace runner {
namespace {

// Numbered from 1, as on Linux for every architecture this builds for.
constexpr std::string_view kSignalNames[] = {
    "SIGHUP",  "SIGINT",    "SIGQUIT", "SIGILL",   "SIGTRAP", "SIGABRT", "SIGBUS",  "SIGFPE",
    "SIGKILL", "SIGUSR1",   "SIGSEGV", "SIGUSR2",  "SIGPIPE", "SIGALRM", "SIGTERM", "SIGSTKFLT",
    "SIGCHLD", "SIGCONT",   "SIGSTOP", "SIGTSTP",  "SIGTTIN", "SIGTTOU", "SIGURG",  "SIGXCPU",
    "SIGXFSZ", "SIGVTALRM", "SIGPROF", "SIGWINCH", "SIGIO",   "SIGPWR",  "SIGSYS",
};

}  // namespace

std::string_view signal_name(int signal) {
  if (signal < 1 || signal > static_cast<int>(std::size(kSignalNames))) return {};
  return kSignalNames[signal - 1];
}

}  // namespace runner
