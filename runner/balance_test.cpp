// balance_test.cpp - expected durations, the longest-first order and the
// shards balanced by time.
#include "runner/balance.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace runner {
namespace {

using std::chrono::nanoseconds;
using Times = std::vector<nanoseconds>;

TestDurations durations_of(std::initializer_list<std::pair<const char*, long>> known) {
  TestDurations durations;
  for (const auto& [name, ns] : known) durations.known[name] = nanoseconds(ns);
  return durations;
}

TEST(ExpectedDurations, KnownTimesTheMedianForUnknownOnesAndAtLeastOneNanosecond) {
  const std::vector<std::string_view> names = {"a", "unknown", "zero"};
  struct Case {
    TestDurations durations;
    Times expected;
    const char* why;
  } cases[] = {
      {durations_of({{"a", 10}, {"b", 40}, {"zero", 0}}), Times{nanoseconds(10), nanoseconds(10), nanoseconds(1)},
       "an odd count: the middle one; no time counts as 1 ns"},
      {durations_of({{"a", 10}, {"b", 40}, {"c", 25}, {"zero", 0}}),
       Times{nanoseconds(10), nanoseconds(17), nanoseconds(1)}, "an even count: the mean of the middle two, rounded down"},
      {durations_of({{"other", 7}}), Times{nanoseconds(7), nanoseconds(7), nanoseconds(7)},
       "known tests outside the selection count for the median"},
      {durations_of({}), Times{nanoseconds(1), nanoseconds(1), nanoseconds(1)}, "none known: all equal"},
      {durations_of({{"a", nanoseconds::max().count()}, {"b", nanoseconds::max().count()}}),
       Times{nanoseconds::max(), nanoseconds::max(), nanoseconds::max()},
       "the median of the longest times does not overflow"},
  };
  for (const Case& c : cases) EXPECT_EQ(expected_durations(c.durations, names), c.expected) << c.why;
}

TEST(LongestFirstOrder, LongestFirstAndEqualOnesInTheirOrder) {
  EXPECT_EQ(longest_first_order(Times{nanoseconds(1), nanoseconds(3), nanoseconds(1), nanoseconds(5),
                                      nanoseconds(3)}),
            (std::vector<std::size_t>{3, 1, 4, 0, 2}));
  EXPECT_EQ(longest_first_order(Times{}), std::vector<std::size_t>{});
}

TEST(BalancedShards, PinnedAssignments) {
  const auto units = [](std::initializer_list<long> list) {
    Times times;
    for (const long n : list) times.push_back(nanoseconds(n));
    return times;
  };
  struct Case {
    Times expected;
    std::size_t total;
    std::vector<std::size_t> shards;
    const char* why;
  } cases[] = {
      // The six hardware tests in catalogue order; the seed sweep (last) takes three times as long.
      {units({1, 1, 1, 1, 1, 3}), 2, {1, 1, 1, 0, 1, 0}, "two shards: 4 and 4, where round-robin gives 3 and 5"},
      {units({1, 1, 1, 1, 1, 3}), 3, {1, 2, 1, 2, 1, 0}, "three shards: 3, 3 and 2, where round-robin gives 2, 2, 4"},
      {units({5, 5, 5, 5, 5}), 2, {0, 1, 0, 1, 0}, "equal times deal round-robin"},
      {units({2, 9, 4}), 5, {2, 0, 1}, "more shards than tests: the longest to shard 0, two shards stay empty"},
      {units({7, 3, 3, 1}), 1, {0, 0, 0, 0}, "one shard holds everything"},
      {units({nanoseconds::max().count(), nanoseconds::max().count(), 1}), 2, {0, 1, 0},
       "loads are held at the longest time, never overflow"},
  };
  for (const Case& c : cases) EXPECT_EQ(balanced_shards(c.expected, c.total), c.shards) << c.why;
}

TEST(BalancedShards, EqualTimesAreExactlyRoundRobin) {
  for (std::size_t tests = 0; tests < 12; ++tests) {
    for (std::size_t total = 1; total < 6; ++total) {
      std::vector<std::size_t> round_robin;
      for (std::size_t i = 0; i < tests; ++i) round_robin.push_back(i % total);
      EXPECT_EQ(balanced_shards(Times(tests, nanoseconds(1)), total), round_robin) << tests << " / " << total;
    }
  }
  EXPECT_EQ(balanced_shards(Times(3, nanoseconds(1)), std::size_t{1} << 62), (std::vector<std::size_t>{0, 1, 2}))
      << "a huge shard count costs nothing";
}

}  // namespace
}  // namespace runner
