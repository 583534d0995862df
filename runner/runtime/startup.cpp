// startup.cpp - the process start: standard descriptors and the arguments kept.
#include "runner/runtime/startup.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <exception>

#include "runner/runtime/child_groups.h"
#include "runner/runtime/ending_signals.h"
#include "runner/runtime/failure.h"
#include "runner/runtime/orphan_guard.h"
#include "runner/runtime/out_of_memory.h"

namespace runner {

namespace {

std::vector<std::string>& arguments() {
  static std::vector<std::string> args;
  return args;
}

void ensure_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // open() returns the lowest free descriptor, which is `fd`.
    const int opened = ::open("/dev/null", O_RDWR);
    if (opened != fd) std::abort();
  }
}

// Outside a run (no capture, or before and after it), a stop that cannot
// unwind still kills the child groups before the default handler aborts.
std::terminate_handler g_default_terminate = nullptr;

void kill_children_and_terminate() {
  kill_child_groups_for_abort();
  g_default_terminate();
}

}  // namespace

void start_up(int argc, char** argv) {
  install_out_of_memory_handler();
  ensure_standard_descriptors();
  std::signal(SIGPIPE, SIG_IGN);
  // Started with SIGCHLD ignored, the process would never learn how its
  // children ended: they would be reaped by the kernel.
  std::signal(SIGCHLD, SIG_DFL);
  install_ending_signal_handlers();
  mark_descendants_environment();
  g_default_terminate = std::set_terminate(kill_children_and_terminate);
  arguments().assign(argv, argv + argc);
  set_current_thread_name("main");
}

const std::vector<std::string>& process_arguments() { return arguments(); }

}  // namespace runner
