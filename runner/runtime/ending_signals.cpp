// ending_signals.cpp - the ending signals' handlers, the thread that acts on them and its hook.
#include "runner/runtime/ending_signals.h"
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <system_error>
#include <thread>

#include "runner/runtime/child_groups.h"
#include "runner/runtime/child_settings.h"

namespace runner {

namespace {

// Every signal whose default action ends the process and that the process
// may catch, but SIGPIPE (ignored at start-up) and SIGSEGV and SIGBUS (the
// stack guard's). Those that a fault of this process raises come last.
constexpr int kEndingSignals[] = {SIGHUP,  SIGINT,    SIGTERM,   SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, SIGXFSZ,
                                  SIGPROF, SIGVTALRM, SIGSTKFLT, SIGPWR,  SIGABRT, SIGILL,  SIGFPE,  SIGTRAP, SIGSYS};

// Raised by this process itself (a fault, abort(), raise()), so that the
// handler must not return before the process ends: the runners' groups are
// killed at once instead of after a grace period.
bool raised_by_this_process(int signal, const siginfo_t* info) {
  const bool may_be_a_fault =
      signal == SIGABRT || signal == SIGILL || signal == SIGFPE || signal == SIGTRAP || signal == SIGSYS;
  return may_be_a_fault && info != nullptr && info->si_code != SI_USER && info->si_code != SI_QUEUE;
}

int g_pipe[2] = {-1, -1};
std::atomic<bool> g_installed{false};
std::atomic<bool> g_watching{false};

std::mutex g_hook_mutex;  // held while the hook runs
std::function<void(int)> g_hook;

void on_ending_signal(int signal, siginfo_t* info, void*) {
  if (raised_by_this_process(signal, info)) {
    kill_child_groups_for_abort();
    end_by_signal(signal);
  }
  if (!g_watching.load()) end_by_signal(signal);  // no child was ever started
  const int saved = errno;
  const unsigned char number = static_cast<unsigned char>(signal);
  // A full pipe already holds a signal the thread will act on.
  (void)!::write(g_pipe[1], &number, 1);
  errno = saved;
}

void watch() {
  unsigned char number = 0;
  for (;;) {
    const ssize_t n = ::read(g_pipe[0], &number, 1);
    if (n == 1) break;
    if (n < 0 && errno == EINTR) continue;
    return;
  }
  {
    std::lock_guard<std::mutex> lock(g_hook_mutex);
    if (g_hook) g_hook(number);
  }
  // A report line being written as the signal ends the process may be torn:
  // the guard cuts it back after the end.
  end_child_groups(child_settings().grace, GuardAtEnd::KeepForFiles);
  end_by_signal(number);
}

}  // namespace

void install_ending_signal_handlers() {
  if (g_installed.load()) return;
  if (::pipe2(g_pipe, O_CLOEXEC) != 0) return;
  ::fcntl(g_pipe[1], F_SETFL, O_NONBLOCK);
  for (const int signal : kEndingSignals) {
    struct sigaction current {};
    if (::sigaction(signal, nullptr, &current) != 0 || current.sa_handler != SIG_DFL) continue;
    struct sigaction action {};
    action.sa_sigaction = on_ending_signal;
    action.sa_flags = SA_RESTART | SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
  }
  g_installed.store(true);
}

bool ending_signal_hook_set() {
  std::lock_guard<std::mutex> lock(g_hook_mutex);
  return static_cast<bool>(g_hook);
}

void set_ending_signal_hook(std::function<void(int signal)> hook) {
  const bool set = static_cast<bool>(hook);
  {
    std::lock_guard<std::mutex> lock(g_hook_mutex);
    g_hook = std::move(hook);
  }
  if (set) start_ending_signal_watcher();
}

void start_ending_signal_watcher() {
  if (!g_installed.load() || g_watching.load()) return;
  static std::once_flag once;
  std::call_once(once, [] {
    // The thread takes no signals: the handlers run on the others.
    sigset_t all, previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, &previous);
    try {
      std::thread(watch).detach();
      g_watching.store(true);
    } catch (const std::system_error&) {
      // No thread: the handlers go on ending the process at once.
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  });
}

void end_by_signal(int signal) {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(signal, &dfl, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(signal);
  ::_exit(128 + signal);  // the default action ends the process before this
}

}  // namespace runner
