// stack_guard.h - reporting a stack overflow instead of dying silently.
//
// Every thread that runs code of this process gets an alternate signal stack,
// so the SIGSEGV/SIGBUS handler can run after the thread's own stack is full.
// The handler compares the fault address with the calling thread's guard
// region: inside it, it writes
//   "\nthread '{name}' ({tid}) has overflowed its stack\n"
//   "fatal runtime error: stack overflow, aborting\n"
// to standard error and aborts; any other fault gets the default action.
#pragma once

#include <cstddef>
#include <string>

namespace runner {

/// Guards the calling thread for as long as the object lives: installs the
/// process-wide handlers (once), an alternate signal stack of its own and the
/// thread's guard region. `name` is what an overflow report shows ("<unknown>"
/// when empty). Create it on the thread it guards; not copyable.
class StackGuard {
 public:
  explicit StackGuard(std::string name);
  /// The same, reading the name from `*name`, which must outlive the guard.
  explicit StackGuard(const std::string* name);
  ~StackGuard();
  StackGuard(const StackGuard&) = delete;
  StackGuard& operator=(const StackGuard&) = delete;

 private:
  void install(const std::string& name);

  std::string name_;
  void* alt_stack_ = nullptr;
  std::size_t alt_size_ = 0;
};

/// Guards the main thread for the rest of the process (start-up).
void install_main_stack_guard();

}  // namespace runner
