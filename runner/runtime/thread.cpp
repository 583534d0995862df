// thread.cpp - test threads: stack size, name, overflow guard, join and detach.
#include "runner/runtime/thread.h"

#include <sched.h>
#include <unistd.h>

#include <cstdint>
#include <limits>

#include "runner/runtime/failure.h"
#include "runner/runtime/stack_guard.h"

namespace runner {

struct TestThread::State {
  std::string name;
  std::function<void()> work;
  bool stopped_after_work = false;  // read only after the join
  /// For a thread started on its caller's processor: the processors to take
  /// back before the work starts.
  std::optional<cpu_set_t> processors;
  /// The running thread's own reference, handed over at its start.
  std::shared_ptr<State> self;
};

namespace {

void* thread_main(void* arg) {
  std::shared_ptr<TestThread::State> state = std::move(static_cast<TestThread::State*>(arg)->self);
  if (state->processors) (void)::sched_setaffinity(0, sizeof(cpu_set_t), &*state->processors);
  set_current_thread_name(state->name);
  StackGuard guard(&state->name);  // `state` holds the name for the thread's life
  try {
    state->work();
  } catch (...) {
    state->stopped_after_work = true;
  }
  state->work = nullptr;
  return nullptr;
}

/// Narrows the calling thread to the processor it runs on and returns the
/// set it had; nothing when it has one processor or the set cannot change.
std::optional<cpu_set_t> narrow_to_this_processor() {
  cpu_set_t processors;
  if (::sched_getaffinity(0, sizeof processors, &processors) != 0 || CPU_COUNT(&processors) < 2) return std::nullopt;
  const int here = ::sched_getcpu();
  if (here < 0 || here >= CPU_SETSIZE) return std::nullopt;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(here, &one);
  if (::sched_setaffinity(0, sizeof one, &one) != 0) return std::nullopt;
  return processors;
}

}  // namespace

int TestThread::spawn(std::string name, std::size_t stack_size, std::function<void()> work,
                      TestThread& out, Placement placement) {
  auto state = std::make_shared<State>();
  state->name = std::move(name);
  state->work = std::move(work);

  pthread_attr_t attr;
  if (int err = ::pthread_attr_init(&attr); err != 0) return err;
  // A request for "at least this much": sizes below the platform's minimum
  // are raised to it, and any other size to whole pages (the thread library
  // would otherwise round it down).
  stack_size = std::max<std::size_t>(stack_size, PTHREAD_STACK_MIN);
  static const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  if (stack_size % page != 0 && stack_size <= std::numeric_limits<std::size_t>::max() - page) {
    stack_size += page - stack_size % page;
  }
  int err = ::pthread_attr_setstacksize(&attr, stack_size);
  // A new thread takes its creator's processors: narrowed to the one the
  // caller runs on for the moment of creation, the kernel places it there.
  if (err == 0 && placement == Placement::BesideCaller) state->processors = narrow_to_this_processor();
  pthread_t handle{};
  if (err == 0) {
    state->self = state;
    err = ::pthread_create(&handle, &attr, thread_main, state.get());
    if (err != 0) state->self.reset();
  }
  if (state->processors) (void)::sched_setaffinity(0, sizeof(cpu_set_t), &*state->processors);
  ::pthread_attr_destroy(&attr);
  if (err != 0) return err;
  out = TestThread();
  out.state_ = std::move(state);
  out.handle_ = handle;
  return 0;
}

TestThread::TestThread(TestThread&& other) noexcept
    : state_(std::move(other.state_)), handle_(other.handle_) {}

TestThread& TestThread::operator=(TestThread&& other) noexcept {
  if (this != &other) {
    if (state_) ::pthread_detach(handle_);
    state_ = std::move(other.state_);
    handle_ = other.handle_;
  }
  return *this;
}

TestThread::~TestThread() {
  if (state_) ::pthread_detach(handle_);
}

bool TestThread::join() {
  if (!state_) return false;
  ::pthread_join(handle_, nullptr);
  const bool stopped = state_->stopped_after_work;
  state_.reset();
  return stopped;
}

}  // namespace runner
