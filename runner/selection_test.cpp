// selection_test.cpp - tests of selection, the shuffle and the listing.
#include "runner/selection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "runner/report/factory.h"
#include "runner/runtime/failure.h"

namespace runner {
namespace {

// The names of the hardware suite, in catalogue (byte) order.
const std::vector<std::string> kSuiteNames = {
    "generated_compute_exchange_graph_runs_end_to_end",
    "generated_host_exchange_graph_runs_end_to_end",
    "generated_multi_epoch_host_exchange_runs_end_to_end",
    "generated_remote_tile_d2h_runs_end_to_end",
    "generated_remote_tile_h2d_and_d2h_run_end_to_end",
    "randomized_exchange_graphs_run_end_to_end",
};

TestEntry make_entry(std::string name, bool ignore = true, EntryKind kind = EntryKind::Test) {
  TestEntry e;
  e.desc.name = std::move(name);
  e.desc.ignore = ignore;
  if (ignore) e.desc.ignore_message = "requires exclusive access to a physical K310";
  e.desc.source_file = "tests/hardware_e2e.cpp";
  e.desc.kind = TestKind::Integration;
  e.body.kind = kind;
  return e;
}

// Six ignored plain tests, as the suite's catalogue holds them.
std::vector<TestEntry> suite_entries() {
  std::vector<TestEntry> entries;
  for (const std::string& name : kSuiteNames) entries.push_back(make_entry(name));
  return entries;
}

std::vector<std::string> names_of(const std::vector<TestEntry>& entries) {
  std::vector<std::string> names;
  for (const TestEntry& e : entries) names.push_back(e.desc.name);
  return names;
}

std::vector<std::string> suite_names(std::initializer_list<std::size_t> indices) {
  std::vector<std::string> names;
  for (std::size_t i : indices) names.push_back(kSuiteNames[i]);
  return names;
}

TEST(SelectEntries, FiltersAndSkipPatterns) {
  struct Case {
    const char* why;
    std::vector<std::string> filters;
    std::vector<std::string> skip;
    bool exact;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"no filter keeps all", {}, {}, false, kSuiteNames},
      {"substring", {"exchange"}, {}, false, suite_names({0, 1, 2, 5})},
      {"exact needs the whole name", {"exchange"}, {}, true, {}},
      {"exact whole name", {kSuiteNames[5]}, {}, true, suite_names({5})},
      {"several filters give the union in catalogue order", {"randomized", "d2h"}, {}, false,
       suite_names({3, 4, 5})},
      {"empty filter matches every name", {""}, {}, false, kSuiteNames},
      {"matching is case-sensitive", {"Exchange"}, {}, false, {}},
      {"skip drops matches", {}, {"remote"}, false, suite_names({0, 1, 2, 5})},
      {"exact skip drops only an equal name", {}, {"remote", kSuiteNames[3]}, true,
       suite_names({0, 1, 2, 4, 5})},
      {"skip applies after filters", {"host"}, {"multi"}, false, suite_names({1})},
      {"empty skip pattern drops everything", {}, {""}, false, {}},
  };
  for (const Case& c : cases) {
    RunSettings settings;
    settings.filters = c.filters;
    settings.skip = c.skip;
    settings.exact = c.exact;
    EXPECT_EQ(names_of(select_entries(settings, suite_entries())), c.expected) << c.why;
  }
}

TEST(SelectEntries, IgnoredSelectionAndExpectedFailures) {
  // A mixed list: two ignored entries, one plain, one expected to fail.
  auto mixed = [] {
    std::vector<TestEntry> entries = {make_entry("a_ignored"), make_entry("b_plain", false),
                                      make_entry("c_should_panic", false), make_entry("d_ignored")};
    entries[2].desc.expect_failure = ExpectFailure::yes_with_text("boom");
    return entries;
  };
  struct Case {
    const char* why;
    IgnoredSelection selection;
    bool exclude_should_panic;
    std::vector<std::string> expected;
    std::vector<bool> ignore_flags;
  };
  const Case cases[] = {
      {"exclude keeps ignored entries flagged", IgnoredSelection::Exclude, false,
       {"a_ignored", "b_plain", "c_should_panic", "d_ignored"}, {true, false, false, true}},
      {"include clears every flag", IgnoredSelection::Include, false,
       {"a_ignored", "b_plain", "c_should_panic", "d_ignored"}, {false, false, false, false}},
      {"only keeps the ignored ones, cleared", IgnoredSelection::Only, false, {"a_ignored", "d_ignored"},
       {false, false}},
      {"expected failures dropped", IgnoredSelection::Exclude, true, {"a_ignored", "b_plain", "d_ignored"},
       {true, false, true}},
  };
  for (const Case& c : cases) {
    RunSettings settings;
    settings.ignored_selection = c.selection;
    settings.exclude_should_panic = c.exclude_should_panic;
    const std::vector<TestEntry> selected = select_entries(settings, mixed());
    EXPECT_EQ(names_of(selected), c.expected) << c.why;
    std::vector<bool> flags;
    for (const TestEntry& e : selected) flags.push_back(e.desc.ignore);
    EXPECT_EQ(flags, c.ignore_flags) << c.why;
  }
}

TEST(SelectEntries, FilteredOutCountsOnTheSuite) {
  // The filtered-out count is the catalogue size minus what is selected.
  struct Case {
    const char* why;
    IgnoredSelection selection;
    std::vector<std::string> filters;
    std::size_t filtered_out;
  };
  const Case cases[] = {
      {"ignored entries are selected, not filtered out", IgnoredSelection::Exclude, {}, 0},
      {"--ignored selects all six here", IgnoredSelection::Only, {}, 0},
      {"--include-ignored selects the same six", IgnoredSelection::Include, {}, 0},
      {"--ignored with a filter matching nothing", IgnoredSelection::Only, {"no_such_test"}, 6},
      {"one exact match", IgnoredSelection::Only, {"generated_host_exchange_graph_runs_end_to_end"}, 5},
  };
  for (const Case& c : cases) {
    RunSettings settings;
    settings.ignored_selection = c.selection;
    settings.filters = c.filters;
    EXPECT_EQ(kSuiteNames.size() - select_entries(settings, suite_entries()).size(), c.filtered_out) << c.why;
  }
}

TEST(SelectEntries, RerunKeepsItsNamesWithinTheFiltersAndBeforeTheShard) {
  // The earlier run failed tests 1, 3 and 4 and a test this catalogue lacks.
  const std::vector<std::string> failed = suite_names({1, 3, 4});
  struct Case {
    const char* why;
    std::vector<std::string> filters;
    std::vector<std::string> skip;
    std::optional<Shard> shard;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"the failed tests in catalogue order", {}, {}, std::nullopt, failed},
      {"a filter on top", {"remote"}, {}, std::nullopt, suite_names({3, 4})},
      {"a skip on top", {}, {"h2d"}, std::nullopt, suite_names({1, 3})},
      {"a filter that matches no failed test", {"randomized"}, {}, std::nullopt, {}},
      {"shards deal the rerun's tests", {}, {}, Shard{2, 1}, suite_names({3})},
  };
  for (const Case& c : cases) {
    RunSettings settings;
    settings.filters = c.filters;
    settings.skip = c.skip;
    settings.shard = c.shard;
    settings.rerun = RerunSelection{"run.json", {failed.begin(), failed.end()}};
    settings.rerun->names.insert("no_longer_in_the_catalogue");
    EXPECT_EQ(names_of(select_entries(settings, suite_entries())), c.expected) << c.why;
  }
  RunSettings nothing_failed;
  nothing_failed.rerun = RerunSelection{"run.json", {}};
  EXPECT_EQ(names_of(select_entries(nothing_failed, suite_entries())), std::vector<std::string>{});
}

TEST(SelectEntries, ShardKeepsEveryTotalThOfWhatTheOtherStepsKept) {
  struct Case {
    const char* why;
    std::vector<std::string> skip;
    Shard shard;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"the first of three", {}, {3, 0}, suite_names({0, 3})},
      {"the last of three", {}, {3, 2}, suite_names({2, 5})},
      {"one shard is the whole selection", {}, {1, 0}, suite_names({0, 1, 2, 3, 4, 5})},
      {"more shards than tests: some are empty", {}, {8, 6}, {}},
      {"counted over the selection, not the catalogue", {"remote"}, {2, 1}, suite_names({1, 5})},
  };
  for (const Case& c : cases) {
    RunSettings settings;
    settings.skip = c.skip;
    settings.shard = c.shard;
    EXPECT_EQ(names_of(select_entries(settings, suite_entries())), c.expected) << c.why;
  }
  // Together the shards hold each selected entry exactly once.
  std::vector<std::string> all;
  for (std::size_t index = 0; index < 4; ++index) {
    RunSettings settings;
    settings.shard = Shard{4, index};
    for (const std::string& name : names_of(select_entries(settings, suite_entries()))) all.push_back(name);
  }
  std::sort(all.begin(), all.end());
  EXPECT_EQ(all, kSuiteNames);
}

TEST(ConvertBenchmarks, TurnsOnlyBenchmarksIntoTestsInPlace) {
  std::vector<TestEntry> entries = {make_entry("a", false, EntryKind::Benchmark), make_entry("b", false),
                                    make_entry("c", false, EntryKind::BenchmarkAsTest)};
  const std::vector<TestEntry> converted = convert_benchmarks(std::move(entries));
  ASSERT_EQ(names_of(converted), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(converted[0].body.kind, EntryKind::BenchmarkAsTest);
  EXPECT_EQ(converted[1].body.kind, EntryKind::Test);
  EXPECT_EQ(converted[2].body.kind, EntryKind::BenchmarkAsTest);
}

TEST(ChooseShuffleSeed, SeedSettingShuffleFlagAndClock) {
  struct Case {
    const char* why;
    bool shuffle;
    std::optional<std::uint64_t> seed;
    timespec now;
    std::optional<std::uint64_t> expected;
  };
  const Case cases[] = {
      {"no shuffle, no seed", false, std::nullopt, {5, 0}, std::nullopt},
      {"a seed alone still shuffles", false, 7, {5, 0}, 7},
      {"a seed wins over the clock", true, 0, {5, 0}, 0},
      {"the clock in nanoseconds", true, std::nullopt, {1, 234}, 1'000'000'234ULL},
      {"the epoch itself", true, std::nullopt, {0, 0}, 0},
      // 2^63 s * 1e9 wraps to 0 modulo 2^64 (1e9 is a multiple of 2^9).
      {"wraps modulo 2^64", true, std::nullopt, {static_cast<time_t>(1ULL << 62), 5}, 5},
  };
  for (const Case& c : cases) {
    RunSettings settings;
    settings.shuffle = c.shuffle;
    settings.shuffle_seed = c.seed;
    const timespec now = c.now;
    EXPECT_EQ(choose_shuffle_seed(settings, [now] { return now; }), c.expected) << c.why;
  }
  RunSettings settings;
  settings.shuffle = true;
  EXPECT_TRUE(choose_shuffle_seed(settings).has_value()) << "the real clock";
}

TEST(ChooseShuffleSeed, ClockBeforeTheEpochIsAFailureStop) {
  RunSettings settings;
  settings.shuffle = true;
  try {
    (void)choose_shuffle_seed(settings, [] { return timespec{-1, 500'000'000}; });
    FAIL() << "no failure stop";
  } catch (const FailureStop& stop) {
    EXPECT_EQ(stop.text().rfind("Failed to get system time", 0), 0u) << stop.text();
  }
}

std::vector<std::string> shuffled_suite(std::uint64_t seed) {
  std::vector<TestEntry> tests = suite_entries();
  shuffle_entries(seed, tests);
  return names_of(tests);
}

TEST(ShuffleEntries, PinnedOrdersOfTheSuite) {
  EXPECT_EQ(shuffled_suite(0), suite_names({4, 2, 1, 5, 0, 3}));
  EXPECT_EQ(shuffled_suite(1), suite_names({0, 5, 4, 1, 3, 2}));

  // The same permutation as positions, for callers that shuffle records of their own.
  const std::vector<std::string_view> names(kSuiteNames.begin(), kSuiteNames.end());
  EXPECT_EQ(shuffle_order(0, names), (std::vector<std::size_t>{4, 2, 1, 5, 0, 3}));
  EXPECT_EQ(shuffle_order(1, names), (std::vector<std::size_t>{0, 5, 4, 1, 3, 2}));
}

TEST(ShuffleEntries, IsAReproduciblePermutation) {
  std::vector<std::string> sorted_names = kSuiteNames;
  std::vector<std::vector<std::string>> orders;
  for (std::uint64_t seed = 0; seed < 50; ++seed) {
    std::vector<std::string> order = shuffled_suite(seed);
    EXPECT_EQ(order, shuffled_suite(seed)) << "seed " << seed << " repeats";
    std::vector<std::string> sorted = order;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, sorted_names) << "seed " << seed << " is a permutation";
    orders.push_back(order);
  }
  std::sort(orders.begin(), orders.end());
  EXPECT_GT(std::unique(orders.begin(), orders.end()) - orders.begin(), 25) << "seeds give new orders";

  // A different selection changes the digest and so the order of the rest.
  std::vector<TestEntry> five = suite_entries();
  five.pop_back();
  std::vector<TestEntry> five_shuffled = five;
  shuffle_entries(1, five_shuffled);
  std::vector<std::string> six_without_last = shuffled_suite(1);
  six_without_last.erase(std::find(six_without_last.begin(), six_without_last.end(), kSuiteNames[5]));
  EXPECT_NE(names_of(five_shuffled), six_without_last);

  std::vector<TestEntry> none;
  shuffle_entries(3, none);
  EXPECT_TRUE(none.empty());
  std::vector<TestEntry> one = {make_entry("only")};
  shuffle_entries(3, one);
  EXPECT_EQ(names_of(one), std::vector<std::string>{"only"});
}

// Records the discovery calls; fails the call numbered `fail_at` (from 0).
class RecordingFormatter final : public ReportFormatter {
 public:
  std::vector<std::string> calls;
  std::optional<std::size_t> fail_at;

  IoStatus on_discovery_start() override { return record("start"); }
  IoStatus on_test_discovered(const TestDescriptor& desc, std::string_view kind) override {
    return record(std::string(kind) + " " + desc.name + (desc.ignore ? " (ignored)" : ""));
  }
  IoStatus on_discovery_finish(const DiscoveryTotals& t) override {
    return record("finish " + std::to_string(t.tests) + "/" + std::to_string(t.benchmarks) + "/" +
                  std::to_string(t.ignored));
  }
  IoStatus on_run_start(std::size_t, std::optional<std::uint64_t>) override { return record("run"); }
  IoStatus on_test_start(const TestDescriptor&) override { return record("test start"); }
  IoStatus on_test_timeout(const TestDescriptor&) override { return record("timeout"); }
  IoStatus on_test_retried(const TestDescriptor&, const TestOutcome&, std::optional<Duration>, std::string_view,
                           const RunState&) override {
    return record("retried");
  }
  IoStatus on_test_result(const TestDescriptor&, const TestOutcome&, std::optional<Duration>,
                          std::string_view, const RunState&) override {
    return record("result");
  }
  IoResult<bool> on_run_finish(const RunState&) override { return record("finish run").ok(); }

 private:
  IoStatus record(std::string call) {
    if (fail_at && calls.size() == *fail_at) return IoError::os(28);
    calls.push_back(std::move(call));
    return {};
  }
};

TEST(ListEntries, ReportsSelectedEntriesWithTotalsAndLogLines) {
  RunSettings settings;
  settings.skip = {"b_"};
  std::vector<TestEntry> entries = {make_entry("a_test"), make_entry("b_skipped", false),
                                    make_entry("c_bench", false, EntryKind::Benchmark),
                                    make_entry("d_bench_as_test", false, EntryKind::BenchmarkAsTest)};
  RecordingFormatter formatter;
  StringSink log;
  ASSERT_TRUE(list_entries(settings, std::move(entries), formatter, &log).ok());
  EXPECT_EQ(formatter.calls, (std::vector<std::string>{"start", "test a_test (ignored)", "benchmark c_bench",
                                                        "test d_bench_as_test", "finish 2/1/1"}));
  EXPECT_EQ(log.str(), "test a_test\nbenchmark c_bench\ntest d_bench_as_test\n");
}

TEST(ListEntries, IgnoredSelectionAndNoLog) {
  RunSettings settings;
  settings.ignored_selection = IgnoredSelection::Only;
  RecordingFormatter formatter;
  ASSERT_TRUE(list_entries(settings, suite_entries(), formatter, nullptr).ok());
  ASSERT_EQ(formatter.calls.size(), 8u);
  EXPECT_EQ(formatter.calls[1], "test " + kSuiteNames[0]);
  EXPECT_EQ(formatter.calls.back(), "finish 6/0/0");
}

TEST(ListEntries, FirstErrorEndsTheListing) {
  // Formatter failing at its start, at the second entry and at the summary.
  for (std::size_t fail_at : {0u, 2u, 7u}) {
    RecordingFormatter formatter;
    formatter.fail_at = fail_at;
    StringSink log;
    const IoStatus status = list_entries(RunSettings{}, suite_entries(), formatter, &log);
    ASSERT_FALSE(status.ok()) << fail_at;
    EXPECT_EQ(status.error().os_code(), 28);
    EXPECT_EQ(formatter.calls.size(), fail_at) << "no call after the failing one";
    const std::size_t logged = std::max<std::size_t>(fail_at, 1) - 1;
    EXPECT_EQ(std::count(log.str().begin(), log.str().end(), '\n'), static_cast<long>(logged))
        << "a log line follows each reported entry";
  }
  // A log that fills up within its second line stops the listing there.
  RecordingFormatter formatter;
  StringSink log;
  log.fail_after(("test " + kSuiteNames[0] + "\n").size() + 1);
  const IoStatus status = list_entries(RunSettings{}, suite_entries(), formatter, &log);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().kind(), ErrorKind::BrokenPipe);
  EXPECT_EQ(formatter.calls.size(), 3u);
}

// The listing as the console formats print it, without a terminal.
struct ConsoleListing {
  IoStatus status;
  std::string out;
};

ConsoleListing list_to_console(ReportFormat format, const RunSettings& settings,
                               std::optional<std::size_t> fail_after = std::nullopt) {
  StringSink sink;
  if (fail_after) sink.fail_after(*fail_after);
  auto formatter = make_formatter(listing_format(format), sink, false, std::nullopt);
  IoStatus status = list_entries(settings, suite_entries(), *formatter, nullptr);
  return {status, sink.str()};
}

std::string suite_listing_lines() {
  std::string lines;
  for (const std::string& name : kSuiteNames) lines += name + ": test\n";
  return lines;
}

TEST(ListEntries, ConsoleForms) {
  RunSettings none_selected;
  none_selected.filters = {"no_such_test"};
  struct Case {
    const char* why;
    ReportFormat format;
    RunSettings settings;
    std::string expected;
  };
  const Case cases[] = {
      {"pretty: lines, empty line, summary", ReportFormat::Pretty, {}, suite_listing_lines() + "\n6 tests, 0 benchmarks\n"},
      {"junit lists in the pretty form", ReportFormat::Junit, {}, suite_listing_lines() + "\n6 tests, 0 benchmarks\n"},
      {"terse: lines only", ReportFormat::Terse, {}, suite_listing_lines()},
      {"pretty, nothing selected: summary without empty line", ReportFormat::Pretty, none_selected,
       "0 tests, 0 benchmarks\n"},
      {"terse, nothing selected: nothing", ReportFormat::Terse, none_selected, ""},
  };
  for (const Case& c : cases) {
    const ConsoleListing listing = list_to_console(c.format, c.settings);
    EXPECT_TRUE(listing.status.ok()) << c.why;
    EXPECT_EQ(listing.out, c.expected) << c.why;
  }
}

TEST(ListEntries, ConsoleWriteErrorComesBack) {
  // The output fills up inside the third line: two whole lines stay written.
  const std::size_t room = kSuiteNames[0].size() + kSuiteNames[1].size() + 2 * std::string(": test\n").size() + 3;
  const ConsoleListing listing = list_to_console(ReportFormat::Pretty, RunSettings{}, room);
  ASSERT_FALSE(listing.status.ok());
  EXPECT_EQ(listing.status.error().kind(), ErrorKind::BrokenPipe);
  EXPECT_EQ(listing.out.rfind(kSuiteNames[0] + ": test\n" + kSuiteNames[1] + ": test\n", 0), 0u);
  EXPECT_EQ(listing.out.size(), room);
}

}  // namespace
}  // namespace runner
