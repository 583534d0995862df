// balance.h - shards balanced by time and the longest-first order, from the
// durations of an earlier run (QEL_TEST_DURATIONS).
//
// Every machine that reads the same durations for the same selected names
// computes the same assignment: it depends on nothing else.
#pragma once

#include <chrono>
#include <cstddef>
#include <string_view>
#include <vector>

#include "runner/settings.h"

namespace runner {

/// The time each named test is expected to take: its known duration; for a
/// test the durations do not know, the median of every known duration (the
/// mean of the middle two for an even count); when none is known, the same
/// for all. A test counts as at least 1 ns, so that tests of no time are
/// dealt out like any others.
std::vector<std::chrono::nanoseconds> expected_durations(const TestDurations& durations,
                                                         const std::vector<std::string_view>& names);

/// Positions of `expected`, longest first; equal ones in their incoming order.
std::vector<std::size_t> longest_first_order(const std::vector<std::chrono::nanoseconds>& expected);

/// The shard (0 to total - 1) of each test: longest first (longest_first_order),
/// each to the shard with the least expected time so far, the lowest index
/// among equally loaded ones. With equal times this is round-robin.
std::vector<std::size_t> balanced_shards(const std::vector<std::chrono::nanoseconds>& expected, std::size_t total);

}  // namespace runner
