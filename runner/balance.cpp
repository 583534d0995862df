// balance.cpp - shards balanced by time and the longest-first order.
#include "runner/balance.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <numeric>
#include <queue>
#include <utility>

namespace runner {
namespace {

using std::chrono::nanoseconds;

// The median of the known durations; one unit when none is known.
nanoseconds median_of(const TestDurations& durations) {
  std::vector<nanoseconds> known;
  known.reserve(durations.known.size());
  for (const auto& [name, duration] : durations.known) known.push_back(duration);
  if (known.empty()) return nanoseconds(1);
  const std::size_t middle = known.size() / 2;
  std::nth_element(known.begin(), known.begin() + static_cast<std::ptrdiff_t>(middle), known.end());
  const nanoseconds upper = known[middle];
  if (known.size() % 2 == 1) return upper;
  const nanoseconds lower = *std::max_element(known.begin(), known.begin() + static_cast<std::ptrdiff_t>(middle));
  return lower + (upper - lower) / 2;
}

std::int64_t held_sum(std::int64_t a, std::int64_t b) {
  return a > std::numeric_limits<std::int64_t>::max() - b ? std::numeric_limits<std::int64_t>::max() : a + b;
}

}  // namespace

std::vector<nanoseconds> expected_durations(const TestDurations& durations,
                                            const std::vector<std::string_view>& names) {
  const nanoseconds unknown = median_of(durations);
  std::vector<nanoseconds> expected;
  expected.reserve(names.size());
  for (const std::string_view name : names) {
    const auto found = durations.known.find(name);
    expected.push_back(std::max(found == durations.known.end() ? unknown : found->second, nanoseconds(1)));
  }
  return expected;
}

std::vector<std::size_t> longest_first_order(const std::vector<nanoseconds>& expected) {
  std::vector<std::size_t> order(expected.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return expected[a] > expected[b]; });
  return order;
}

std::vector<std::size_t> balanced_shards(const std::vector<nanoseconds>& expected, std::size_t total) {
  // Least load first, then lowest index. Every test adds at least 1 ns, so
  // only the first min(total, tests) shards can ever get one.
  using Load = std::pair<std::int64_t, std::size_t>;
  std::priority_queue<Load, std::vector<Load>, std::greater<>> least;
  for (std::size_t shard = 0; shard < std::min(total, expected.size()); ++shard) least.emplace(0, shard);
  std::vector<std::size_t> shard_of(expected.size());
  for (const std::size_t test : longest_first_order(expected)) {
    const auto [load, shard] = least.top();
    least.pop();
    shard_of[test] = shard;
    least.emplace(held_sum(load, expected[test].count()), shard);
  }
  return shard_of;
}

}  // namespace runner
