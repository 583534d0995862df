// run_properties.cpp - the suite's properties, a pass's, the host and the kernel.
#include "runner/runtime/run_properties.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <mutex>

namespace runner {

namespace {

std::mutex g_mutex;

std::function<RunProperties()>& provider() {
  static auto* function = new std::function<RunProperties()>();
  return *function;
}

}  // namespace

void set_suite_properties(std::function<RunProperties()> function) {
  std::lock_guard<std::mutex> lock(g_mutex);
  provider() = std::move(function);
}

RunProperties suite_properties() {
  std::function<RunProperties()> function;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    function = provider();
  }
  return function ? function() : RunProperties{};
}

RunProperties pass_properties(std::optional<std::size_t> pass, std::optional<std::uint64_t> shuffle_seed) {
  RunProperties properties;
  if (pass) properties.push_back({"qel.pass", std::to_string(*pass)});
  if (shuffle_seed) properties.push_back({"qel.shuffle_seed", std::to_string(*shuffle_seed)});
  return properties;
}

std::string host_name() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "localhost";
  return name;
}

std::string kernel_release() {
  struct utsname system {};
  if (::uname(&system) != 0) return "unknown";
  return system.release;
}

}  // namespace runner
