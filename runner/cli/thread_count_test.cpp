// thread_count_test.cpp - tests of the worker count the processors give, under real affinity masks.
#include <gtest/gtest.h>
#include <sched.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "runner/cli/command_line.h"
#include "runner/runtime/environment.h"
#include "runner/runtime/processors.h"

namespace runner {
namespace {

/// The processors this thread may use once its affinity is `cpus`.
std::optional<std::size_t> processors_with_affinity(const std::vector<int>& cpus) {
  std::optional<std::size_t> count;
  std::thread([&] {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int cpu : cpus) CPU_SET(cpu, &set);
    if (sched_setaffinity(0, sizeof set, &set) == 0) {
      count = effective_thread_count(RunSettings{});
    }
  }).join();
  return count;
}

TEST(ThreadCount, FollowsTheAffinityMask) {
  cpu_set_t set;
  ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  std::vector<int> allowed;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &set)) allowed.push_back(cpu);
  }
  EXPECT_EQ(processors_with_affinity({allowed[0]}), 1u);
  const std::size_t quota = cgroup_cpu_quota().value_or(allowed.size());
  if (allowed.size() >= 2 && quota >= 2) {
    EXPECT_EQ(processors_with_affinity({allowed[0], allowed[1]}), 2u);
  }
}

// Run by CTest under `taskset -c 0`, which sets QEL_CLI_EXPECT_PROCESSORS.
TEST(ThreadCount, FollowsAnInheritedAffinityMask) {
  const char* expected = std::getenv("QEL_CLI_EXPECT_PROCESSORS");
  if (expected == nullptr) GTEST_SKIP() << "runs under taskset only";
  EXPECT_EQ(effective_thread_count(RunSettings{}), std::stoul(expected));
}

}  // namespace
}  // namespace runner
