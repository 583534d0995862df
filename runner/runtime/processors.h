// processors.h - how many processors this process may use.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace runner {

/// The processors this process may run on: the CPUs of its affinity mask,
/// capped by its cgroup's CPU quota. Nothing when the platform cannot tell.
std::optional<std::size_t> available_processors();

/// Makes `count` the number of worker threads a run uses when neither its
/// command line nor its environment names one (in place of the processors'
/// count): a suite with a pool of cards runs one test per card.
void set_default_worker_count(std::size_t count);

/// The count set_default_worker_count set; nothing before.
std::optional<std::size_t> default_worker_count();

/// The CPU quota of the cgroup this process belongs to, in whole processors
/// (rounded down, at least 1), the tightest limit on the path from its cgroup
/// up to the hierarchy's root. Files are read below `root` ("/" for the real
/// system): proc/self/cgroup, proc/self/mountinfo and the cgroup files, either
/// cgroup v2 `cpu.max` or v1 `cpu.cfs_quota_us` / `cpu.cfs_period_us`.
/// Nothing when no quota applies or it cannot be read.
std::optional<std::size_t> cgroup_cpu_quota(const std::string& root = "/");

}  // namespace runner
