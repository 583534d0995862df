// selection.cpp - filters, skip patterns, ignored selection, shuffle, listing.
#include "runner/selection.h"

#include <algorithm>
#include <string>
#include <utility>

#include "runner/runtime/failure.h"
#include "runner/siphash.h"

namespace runner {
namespace {

bool matches(std::string_view name, std::string_view pattern, bool exact) {
  return exact ? name == pattern : name.find(pattern) != std::string_view::npos;
}

bool matches_any(std::string_view name, const std::vector<std::string>& patterns, bool exact) {
  return std::any_of(patterns.begin(), patterns.end(),
                     [&](const std::string& p) { return matches(name, p, exact); });
}

template <class Pred>
void drop_if(std::vector<TestEntry>& entries, Pred pred) {
  entries.erase(std::remove_if(entries.begin(), entries.end(), pred), entries.end());
}

timespec read_wall_clock() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return now;
}

}  // namespace

std::vector<TestEntry> select_entries(const RunSettings& settings, std::vector<TestEntry> entries) {
  if (!settings.filters.empty()) {
    drop_if(entries, [&](const TestEntry& e) { return !matches_any(e.desc.name, settings.filters, settings.exact); });
  }
  if (!settings.skip.empty()) {
    drop_if(entries, [&](const TestEntry& e) { return matches_any(e.desc.name, settings.skip, settings.exact); });
  }
  if (settings.rerun) {
    drop_if(entries, [&](const TestEntry& e) { return !settings.rerun->names.contains(e.desc.name); });
  }
  if (settings.exclude_should_panic) {
    drop_if(entries, [](const TestEntry& e) { return e.desc.expect_failure.kind != ExpectFailure::Kind::No; });
  }
  switch (settings.ignored_selection) {
    case IgnoredSelection::Exclude:
      break;
    case IgnoredSelection::Only:
      drop_if(entries, [](const TestEntry& e) { return !e.desc.ignore; });
      [[fallthrough]];
    case IgnoredSelection::Include:
      for (TestEntry& e : entries) e.desc.ignore = false;
      break;
  }
  if (settings.shard) entries = keep_shard(*settings.shard, settings.durations, std::move(entries));
  return entries;
}

std::vector<TestEntry> keep_shard(const Shard& shard, const std::optional<TestDurations>& durations,
                                  std::vector<TestEntry> entries) {
  std::vector<TestEntry> kept;
  if (!durations) {
    kept.reserve(entries.size() / shard.total + 1);
    for (std::size_t i = shard.index; i < entries.size(); i += shard.total) kept.push_back(std::move(entries[i]));
    return kept;
  }
  std::vector<std::string_view> names;
  names.reserve(entries.size());
  for (const TestEntry& e : entries) names.push_back(e.desc.name);
  const std::vector<std::size_t> shard_of = balanced_shards(expected_durations(*durations, names), shard.total);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (shard_of[i] == shard.index) kept.push_back(std::move(entries[i]));
  }
  return kept;
}

std::vector<TestEntry> convert_benchmarks(std::vector<TestEntry> entries) {
  for (TestEntry& e : entries) {
    if (e.body.kind == EntryKind::Benchmark) e.body.kind = EntryKind::BenchmarkAsTest;
  }
  return entries;
}

std::optional<std::uint64_t> choose_shuffle_seed(const RunSettings& settings) {
  return choose_shuffle_seed(settings, read_wall_clock);
}

std::optional<std::uint64_t> choose_shuffle_seed(const RunSettings& settings, const WallClock& clock) {
  if (settings.shuffle_seed) return settings.shuffle_seed;
  if (!settings.shuffle) return std::nullopt;
  const timespec now = clock();
  if (now.tv_sec < 0) {
    fail("Failed to get system time: the wall clock reads earlier than 1970-01-01 00:00:00 UTC");
  }
  // Unsigned arithmetic wraps, which is the reduction modulo 2^64.
  return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000ULL + static_cast<std::uint64_t>(now.tv_nsec);
}

std::vector<std::size_t> shuffle_order(std::uint64_t seed, const std::vector<std::string_view>& names) {
  const std::size_t n = names.size();
  std::string digest_message;
  append_u64_le(digest_message, n);
  for (std::string_view name : names) {
    append_u64_le(digest_message, 2);
    digest_message += name;
    digest_message.push_back(static_cast<char>(0xff));
    append_u64_le(digest_message, 0);
  }
  const std::uint64_t digest = siphash_1_3(digest_message);

  std::vector<std::size_t> order(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = i;
  std::uint64_t state = seed;
  std::string draw;
  for (std::size_t i = 0; i < n; ++i) {
    draw.clear();
    append_u64_le(draw, state);
    append_u64_le(draw, digest);
    state = siphash_1_3(draw);
    const std::size_t k = static_cast<std::size_t>(state % (n - i));
    std::swap(order[i], order[i + k]);
  }
  return order;
}

void shuffle_entries(std::uint64_t seed, std::vector<TestEntry>& tests) {
  shuffle_by_name(seed, tests, [](const TestEntry& test) -> std::string_view { return test.desc.name; });
}

std::string_view kind_word(EntryKind kind) {
  return kind == EntryKind::Benchmark ? "benchmark" : "test";
}

ReportFormat listing_format(ReportFormat format) {
  return format == ReportFormat::Junit ? ReportFormat::Pretty : format;
}

IoStatus list_entries(const RunSettings& settings, std::vector<TestEntry> entries,
                      ReportFormatter& formatter, ByteSink* log) {
  if (IoStatus s = formatter.on_discovery_start(); !s) return s;
  DiscoveryTotals totals;
  for (const TestEntry& e : select_entries(settings, std::move(entries))) {
    const std::string_view word = kind_word(e.body.kind);
    ++(e.body.kind == EntryKind::Benchmark ? totals.benchmarks : totals.tests);
    if (e.desc.ignore) ++totals.ignored;
    if (IoStatus s = formatter.on_test_discovered(e.desc, word); !s) return s;
    if (log != nullptr) {
      std::string line;
      line.append(word).append(" ").append(e.desc.name).append("\n");
      if (IoStatus s = log->write(line); !s) return s;
      if (IoStatus s = log->flush(); !s) return s;
    }
  }
  return formatter.on_discovery_finish(totals);
}

}  // namespace runner
