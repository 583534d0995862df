// child_settings.cpp - the published settings of child processes and their output routing.
#include "runner/runtime/child_settings.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>

namespace runner {

namespace {

constexpr std::int64_t kNoLimit = 0;

std::atomic<std::int64_t> g_limit_ns{kNoLimit};
std::atomic<std::int64_t> g_grace_ms{kDefaultRunnerGrace.count()};
std::atomic<ChildOutput> g_output{ChildOutput::Inherit};
// Nanoseconds of the steady clock: every child's time ends there.
std::atomic<std::int64_t> g_deadline_ns{kNoLimit};

std::int64_t steady_now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The deadline an outer limit sets from now, held at the latest time.
std::int64_t deadline_of(std::chrono::nanoseconds outer, std::chrono::milliseconds grace) {
  const std::int64_t usable = (outer - outer_limit_room(outer, grace)).count();
  const std::int64_t now = steady_now_ns();
  return usable > std::numeric_limits<std::int64_t>::max() - now ? std::numeric_limits<std::int64_t>::max()
                                                                 : now + usable;
}

}  // namespace

std::chrono::nanoseconds outer_limit_room(std::chrono::nanoseconds outer, std::chrono::milliseconds grace) {
  const std::chrono::nanoseconds half = outer / 2;
  // Compared before adding, so that the longest grace cannot overflow.
  if (grace >= half || half - grace <= std::chrono::seconds(2)) return half;
  return grace + std::chrono::seconds(2);
}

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
  const bool deadline = settings.outer_limit && !settings.time_limit;
  g_deadline_ns.store(deadline ? deadline_of(*settings.outer_limit, settings.grace) : kNoLimit);
}

ChildSettings child_settings() {
  ChildSettings settings;
  if (const std::int64_t limit = g_limit_ns.load(); limit != kNoLimit) {
    settings.time_limit = std::chrono::nanoseconds(limit);
  }
  settings.grace = std::chrono::milliseconds(g_grace_ms.load());
  settings.output = g_output.load();
  if (const std::int64_t deadline = g_deadline_ns.load(); deadline != kNoLimit) {
    settings.time_limit = std::chrono::nanoseconds(std::max<std::int64_t>(deadline - steady_now_ns(), 1));
  }
  return settings;
}

}  // namespace runner
