// child_settings.cpp - the published settings of child processes and their output routing.
#include "runner/runtime/child_settings.h"

#include <atomic>
#include <cstdint>

namespace runner {

namespace {

constexpr std::int64_t kNoLimit = 0;

std::atomic<std::int64_t> g_limit_ns{kNoLimit};
std::atomic<std::int64_t> g_grace_ms{kDefaultRunnerGrace.count()};
std::atomic<ChildOutput> g_output{ChildOutput::Inherit};

}  // namespace

ChildOutput child_output_routing(ChildOutput requested, bool machine_report, bool capture) {
  if (!capture) requested = ChildOutput::Inherit;
  if (requested == ChildOutput::Capture) return ChildOutput::Capture;
  if (requested == ChildOutput::Stderr || machine_report) return ChildOutput::Stderr;
  return ChildOutput::Inherit;
}

void publish_child_settings(const ChildSettings& settings) {
  g_limit_ns.store(settings.time_limit ? settings.time_limit->count() : kNoLimit);
  g_grace_ms.store(settings.grace.count());
  g_output.store(settings.output);
}

ChildSettings child_settings() {
  ChildSettings settings;
  if (const std::int64_t limit = g_limit_ns.load(); limit != kNoLimit) {
    settings.time_limit = std::chrono::nanoseconds(limit);
  }
  settings.grace = std::chrono::milliseconds(g_grace_ms.load());
  settings.output = g_output.load();
  return settings;
}

}  // namespace runner
