// fixture_catalogue.cpp - a small catalogue for black-box tests of behaviour the suite's own tests
// cannot show: stack overflows (and a fault that only looks like one), output
// with capture on and off, and a failure that cannot unwind. Started the same way as the suite.
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <thread>

#include "runner/catalogue.h"
#include "runner/driver.h"
#include "runner/runtime/failure.h"
#include "runner/runtime/spawn.h"

namespace {

volatile int g_depth_limit = 1 << 30;  // never reached; keeps the recursion honest

[[gnu::noinline]] int recurse(int depth) {
  volatile char frame[512];
  frame[0] = static_cast<char>(depth);
  if (depth >= g_depth_limit) return frame[0];
  return recurse(depth + 1) + frame[0];
}

runner::BodyResult overflows() {
  (void)recurse(0);
  return {};
}

runner::BodyResult helper_thread_overflows() {
  std::thread helper = runner::spawn_inheriting_capture([] { (void)recurse(0); });
  helper.join();
  return {};
}

runner::BodyResult prints_and_fails() {
  std::cout << "line from the test\n";
  std::thread helper = runner::spawn_inheriting_capture([] { std::cerr << "line from its helper\n"; });
  helper.join();
  runner::fail_at("the printing test failed", runner::SourcePos{"blackbox/fixture_catalogue.cpp", 42, 3});
}

[[gnu::noinline]] void throws() { throw std::runtime_error("cannot unwind"); }

void throws_in_noexcept() noexcept {
  std::cout << "captured before the abort\n";
  throws();
}

runner::BodyResult terminates() {
  throws_in_noexcept();
  return {};
}

void stops_in_noexcept() noexcept {
  std::cout << "printed before the stop\n";
  runner::fail_at("stopped where it cannot unwind", runner::SourcePos{"blackbox/fixture_catalogue.cpp", 60, 3});
}

runner::BodyResult stop_cannot_unwind() {
  stops_in_noexcept();
  return {};
}

runner::BodyResult passes() { return {}; }

// A SIGSEGV queued to this thread (as another process could) whose address
// lies in the thread's guard band: no overflow happened.
runner::BodyResult queued_fault_in_guard_band() {
  pthread_attr_t attr;
  void* stack = nullptr;
  std::size_t size = 0;
  pthread_getattr_np(pthread_self(), &attr);
  pthread_attr_getstack(&attr, &stack, &size);
  pthread_attr_destroy(&attr);
  siginfo_t info{};
  info.si_signo = SIGSEGV;
  info.si_code = SI_QUEUE;
  info.si_addr = stack;  // the lowest address of the stack: inside the band
  syscall(SYS_rt_tgsigqueueinfo, getpid(), gettid(), SIGSEGV, &info);
  return {};
}

runner::TestEntry entry(const char* name, runner::BodyResult (*body)()) {
  return runner::catalogue_entry(name, "blackbox/fixture_catalogue.cpp", 1, 1, runner::TestKind::Integration,
                                 runner::TestBody::plain(body));
}

runner::TestCatalogue catalogue() {
  static const runner::TestEntry entries[] = {
      entry("helper_thread_overflows", helper_thread_overflows),
      entry("overflows", overflows),
      entry("passes", passes),
      entry("prints_and_fails", prints_and_fails),
      entry("queued_fault_in_guard_band", queued_fault_in_guard_band),
      entry("stop_cannot_unwind", stop_cannot_unwind),
      entry("terminates", terminates),
  };
  static const auto table = runner::catalogue_of(entries);
  return table;
}

}  // namespace

int main(int argc, char** argv) {
  return runner::catalogue_main(argc, argv, [] {
    if (std::getenv("FIXTURE_OVERFLOW_MAIN") != nullptr) (void)recurse(0);
    return catalogue();
  });
}
