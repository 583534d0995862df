// selection.h - which entries take part in a run or a listing, in which order,
// and the listing itself.
//
// Selection keeps the catalogue's order; only a shuffle seed reorders the
// tests of a run, and the same seed with the same selected names gives the
// same order on every machine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "runner/balance.h"
#include "runner/catalogue.h"
#include "runner/report/formatter.h"
#include "runner/runtime/byte_sink.h"
#include "runner/runtime/io_error.h"
#include "runner/settings.h"

namespace runner {

/// Keeps the entries that pass the filters, the skip patterns, the rerun's
/// names, the expected-failure exclusion and the ignored selection, in their incoming
/// order. Under `--ignored` and `--include-ignored` no kept entry carries the
/// ignore flag. With a shard, only that shard's part of what the steps before
/// kept (keep_shard). Never fails; selecting nothing is not an error.
std::vector<TestEntry> select_entries(const RunSettings& settings, std::vector<TestEntry> entries);

/// The shard's part of `entries`, in their order: without durations entries
/// index, index + total, index + 2 total, ...; with them, the entries
/// balanced_shards deals to it by their expected durations.
std::vector<TestEntry> keep_shard(const Shard& shard, const std::optional<TestDurations>& durations,
                                  std::vector<TestEntry> entries);

/// The same entries in the same order, each benchmark turned into a benchmark
/// run once as a plain test.
std::vector<TestEntry> convert_benchmarks(std::vector<TestEntry> entries);

/// The wall clock, as `clock_gettime(CLOCK_REALTIME)` reads it.
using WallClock = std::function<timespec()>;

/// The shuffle seed: `shuffle_seed` when present; else, when shuffling, the
/// wall clock in nanoseconds since 1970-01-01 UTC modulo 2^64; else none.
/// A clock that reads before 1970 is a failure stop whose text begins
/// "Failed to get system time".
std::optional<std::uint64_t> choose_shuffle_seed(const RunSettings& settings);
std::optional<std::uint64_t> choose_shuffle_seed(const RunSettings& settings, const WallClock& clock);

/// The permutation a shuffle by `seed` applies to tests with these names, in
/// their selected order: SipHash-1-3 under the zero key over a digest of the
/// names, one draw per position. Element i is the incoming position of the
/// test that ends up at position i.
std::vector<std::size_t> shuffle_order(std::uint64_t seed, const std::vector<std::string_view>& names);

/// Puts `items` in `order`: element i becomes the incoming element order[i].
template <class T>
void apply_order(std::vector<T>& items, const std::vector<std::size_t>& order) {
  std::vector<T> ordered;
  ordered.reserve(items.size());
  for (std::size_t from : order) ordered.push_back(std::move(items[from]));
  items = std::move(ordered);
}

/// Permutes `items` by `seed` and the names `name_of` gives them
/// (shuffle_order): the same seed and names give the same order everywhere.
template <class T, class NameOf>
void shuffle_by_name(std::uint64_t seed, std::vector<T>& items, NameOf name_of) {
  std::vector<std::string_view> names;
  names.reserve(items.size());
  for (const T& item : items) names.push_back(name_of(item));
  apply_order(items, shuffle_order(seed, names));
}

/// Puts `items` longest first by the durations and the names `name_of` gives
/// them (longest_first_order); equal ones keep their order.
template <class T, class NameOf>
void order_longest_first(const TestDurations& durations, std::vector<T>& items, NameOf name_of) {
  std::vector<std::string_view> names;
  names.reserve(items.size());
  for (const T& item : items) names.push_back(name_of(item));
  apply_order(items, longest_first_order(expected_durations(durations, names)));
}

/// shuffle_by_name for catalogue entries.
void shuffle_entries(std::uint64_t seed, std::vector<TestEntry>& tests);

/// The word a listing shows for an entry: "benchmark" or "test".
std::string_view kind_word(EntryKind kind);

/// The report form a listing uses for `format`: junit lists in the pretty form.
ReportFormat listing_format(ReportFormat format);

/// The `--list` behaviour after the caller has built `formatter` (in the
/// listing form, without colour) and created the log file (`log` may be null):
/// selects the entries, reports each through the discovery operations and
/// appends "{kind word} {name}\n" per entry to the log. Returns the first I/O
/// error, at which point the listing stops.
IoStatus list_entries(const RunSettings& settings, std::vector<TestEntry> entries,
                      ReportFormatter& formatter, ByteSink* log);

}  // namespace runner
