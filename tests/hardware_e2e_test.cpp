// hardware_e2e_test.cpp - the catalogue, the scenarios and the seed sweep,
// run against the launch probe and the stand-in runners.
#include "tests/hardware_e2e.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "tests/test_support.h"

namespace suite {
namespace {

using testing::ProbeRecord;
using testing::ScopedEnv;
using testing::ScopedRunnerDirectory;
using testing::TempDir;

struct Scenario {
  const char* name;
  void (*run)();
  const char* runner;
  std::vector<EnvOverride> overrides;
  const char* launch_text;
  const char* failure_prefix;  // the failure template before its placeholder
  LineCol launch_pos;
  LineCol verdict_pos;
};

const std::vector<Scenario>& fixed_scenarios() {
  static const std::vector<Scenario> scenarios = {
      {"generated_compute_exchange_graph_runs_end_to_end", generated_compute_exchange_graph_runs_end_to_end,
       "qel-hardware-e2e", {}, "launch single-threaded K310 test runner", "K310 test runner failed with ",
       {8, 10}, {9, 5}},
      {"generated_host_exchange_graph_runs_end_to_end", generated_host_exchange_graph_runs_end_to_end,
       "qel-host-e2e", {}, "launch K310 host exchange test runner", "K310 host test runner failed with ",
       {17, 10}, {18, 5}},
      {"generated_multi_epoch_host_exchange_runs_end_to_end",
       generated_multi_epoch_host_exchange_runs_end_to_end, "qel-host-e2e",
       {{"QEL_HOST_TEST_EXCHANGE", "1"}, {"QEL_HOST_TEST_BYTES", "2048"}},
       "launch multi-epoch K310 host exchange test runner",
       "K310 multi-epoch host exchange test runner failed with ", {31, 10}, {32, 5}},
      {"generated_remote_tile_h2d_and_d2h_run_end_to_end", generated_remote_tile_h2d_and_d2h_run_end_to_end,
       "qel-host-e2e", {{"QEL_HOST_TEST_TILE", "1471"}, {"QEL_HOST_TEST_BYTES", "8192"}},
       "launch remote-tile K310 H2D/D2H test runner", "K310 remote H2D/D2H test runner failed with ",
       {45, 10}, {46, 5}},
      {"generated_remote_tile_d2h_runs_end_to_end", generated_remote_tile_d2h_runs_end_to_end, "qel-host-e2e",
       {{"QEL_HOST_TEST_REMOTE_D2H", "1"}, {"QEL_HOST_TEST_TILE", "1471"}, {"QEL_HOST_TEST_BYTES", "8192"}},
       "launch remote-tile K310 D2H test runner", "K310 remote D2H test runner failed with ", {60, 10},
       {61, 5}},
  };
  return scenarios;
}

constexpr LineCol kSweepLaunchPos{78, 14};
constexpr LineCol kSweepVerdictPos{79, 9};

std::string position_line(LineCol pos, const std::string& text) {
  return "panicked at tests/hardware_e2e.cpp:" + std::to_string(pos.line) + ":" +
         std::to_string(pos.column) + ":\n" + text + "\n";
}

std::vector<std::string> source_lines() {
  std::ifstream in(std::string(QEL_TEST_SOURCE_DIR) + "/tests/hardware_e2e.cpp");
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// ---------------------------------------------------------------- catalogue

TEST(Catalogue, HoldsTheSixTestsInNameOrder) {
  const struct {
    const char* name;
    std::size_t line;
    std::size_t end_col;
  } expected[] = {
      {"generated_compute_exchange_graph_runs_end_to_end", 5, 52},
      {"generated_host_exchange_graph_runs_end_to_end", 14, 49},
      {"generated_multi_epoch_host_exchange_runs_end_to_end", 26, 55},
      {"generated_remote_tile_d2h_runs_end_to_end", 54, 45},
      {"generated_remote_tile_h2d_and_d2h_run_end_to_end", 40, 52},
      {"randomized_exchange_graphs_run_end_to_end", 69, 45},
  };
  const runner::TestCatalogue cat = catalogue();
  ASSERT_EQ(cat.size(), 6u);
  for (std::size_t i = 0; i < cat.size(); ++i) {
    const runner::TestDescriptor& d = cat[i]->desc;
    EXPECT_EQ(d.name, expected[i].name);
    EXPECT_TRUE(d.ignore);
    EXPECT_EQ(d.ignore_message, "requires exclusive access to a physical K310");
    EXPECT_EQ(d.source_file, "tests/hardware_e2e.cpp");
    EXPECT_EQ(d.start_line, expected[i].line) << d.name;
    EXPECT_EQ(d.end_line, d.start_line);
    EXPECT_EQ(d.start_col, 4u);
    EXPECT_EQ(d.end_col, expected[i].end_col) << d.name;
    EXPECT_EQ(d.end_col - d.start_col, d.name.size());
    EXPECT_EQ(d.expect_failure, runner::ExpectFailure::no());
    EXPECT_FALSE(d.compile_fail);
    EXPECT_FALSE(d.no_run);
    EXPECT_EQ(d.kind, runner::TestKind::Integration);
    EXPECT_EQ(cat[i]->body.kind, runner::EntryKind::Test);
    if (i > 0) {
      EXPECT_LT(cat[i - 1]->desc.name, d.name);
    }
  }
}

TEST(Catalogue, PositionsAreTrueInTheSource) {
  const std::vector<std::string> lines = source_lines();
  ASSERT_GT(lines.size(), 80u);
  for (const runner::TestEntry* entry : catalogue()) {
    const runner::TestDescriptor& d = entry->desc;
    EXPECT_EQ(lines[d.start_line - 1].substr(d.start_col - 1, d.name.size() + 1), d.name + "(") << d.name;
  }
  std::vector<std::pair<LineCol, LineCol>> positions;
  for (const Scenario& s : fixed_scenarios()) positions.emplace_back(s.launch_pos, s.verdict_pos);
  positions.emplace_back(kSweepLaunchPos, kSweepVerdictPos);
  for (const auto& [launch, verdict] : positions) {
    EXPECT_NE(lines[launch.line - 1].find("launch_or_fail(launch)"), std::string::npos) << launch.line;
    EXPECT_EQ(lines[verdict.line - 1].find("expect_exit_success(launch"), verdict.column - 1u) << verdict.line;
  }
}

TEST(Catalogue, BodiesPassWhenTheRunnersExitZero) {
  // The stand-ins print a summary on standard error and exit 0.
  ScopedRunnerDirectory dir(QEL_TEST_STANDIN_DIR);
  for (const runner::TestEntry* entry : catalogue()) {
    runner::BodyResult result = std::string("not run");
    const testing::BodyRun run = testing::run_captured([&] { result = entry->body.test(); });
    EXPECT_EQ(run.failure, std::nullopt) << entry->desc.name;
    EXPECT_EQ(result, std::nullopt) << entry->desc.name;
    EXPECT_EQ(run.captured, "");
  }
}

TEST(Catalogue, TerminationValuesBecomeBodyResults) {
  const auto text = [](const char* n) {
    return "the test returned a termination value with a non-zero status code (" + std::string(n) +
           ") which indicates a failure";
  };
  EXPECT_EQ(runner::termination_result(0), std::nullopt);
  EXPECT_EQ(runner::termination_result(1), text("1"));
  EXPECT_EQ(runner::termination_result(-1), text("-1"));
  EXPECT_EQ(runner::termination_result(INT64_MIN), text("-9223372036854775808"));
}

// ---------------------------------------------------------------- launches

class ProbeRunners : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* runner : {"qel-host-e2e", "qel-hardware-e2e", "qel-randomized-e2e"}) {
      ASSERT_EQ(symlink(QEL_TEST_PROBE, tmp_.file(runner).c_str()), 0);
    }
  }
  std::vector<ProbeRecord> records() const { return testing::read_probe_records(out_); }

  TempDir tmp_;
  std::string out_ = tmp_.file("probe.txt");
  ScopedEnv probe_out_{"PROBE_OUT", out_};
  ScopedRunnerDirectory dir_{tmp_.path()};
};

TEST_F(ProbeRunners, EachScenarioStartsItsRunnerWithItsOverrides) {
  // Inherited values of the overridden names are replaced for the runner only.
  ScopedEnv bytes("QEL_HOST_TEST_BYTES", "1");
  ScopedEnv tile("QEL_HOST_TEST_TILE", "7");
  for (const Scenario& s : fixed_scenarios()) {
    std::filesystem::remove(out_);
    const testing::BodyRun run = testing::run_captured(s.run);
    EXPECT_EQ(run.failure, std::nullopt) << s.name;
    const std::vector<ProbeRecord> launches = records();
    ASSERT_EQ(launches.size(), 1u) << s.name;
    const ProbeRecord& r = launches[0];
    EXPECT_EQ(r.args, std::vector<std::string>{tmp_.file(s.runner)}) << s.name;
    for (const auto& [name, value] : s.overrides) EXPECT_EQ(r.get(name), value) << s.name << " " << name;
    std::vector<std::string> own;
    for (char** entry = environ; *entry; ++entry) own.emplace_back(*entry);
    if (s.overrides.empty()) {
      EXPECT_EQ(r.env, own) << s.name;
    } else {
      // Ordered by name: "A-B=1" comes after "A=2", though '-' sorts before '='.
      EXPECT_TRUE(std::is_sorted(r.env.begin(), r.env.end(), [](const std::string& a, const std::string& b) {
        return a.substr(0, a.find('=')) < b.substr(0, b.find('='));
      })) << s.name;
      EXPECT_EQ(r.env.size(), own.size() + s.overrides.size() -
                                  std::count_if(s.overrides.begin(), s.overrides.end(),
                                                [](const EnvOverride& o) { return getenv(o.first.c_str()); }));
    }
  }
  EXPECT_STREQ(getenv("QEL_HOST_TEST_BYTES"), "1");
  EXPECT_STREQ(getenv("QEL_HOST_TEST_TILE"), "7");
}

TEST_F(ProbeRunners, SweepRunsEverySeedInOrder) {
  ScopedEnv inherited("QEL_RANDOM_SEED", "0x1");
  const testing::BodyRun run = testing::run_captured(randomized_exchange_graphs_run_end_to_end);
  EXPECT_EQ(run.failure, std::nullopt);
  std::vector<std::string> seeds;
  for (const ProbeRecord& r : records()) {
    EXPECT_EQ(r.args, std::vector<std::string>{tmp_.file("qel-randomized-e2e")});
    seeds.push_back(r.get("QEL_RANDOM_SEED").value_or("unset"));
  }
  EXPECT_EQ(seeds, (std::vector<std::string>{"0x51454c2d53544143", "0x6a09e667f3bcc909", "0xbb67ae8584caa73b"}));
  EXPECT_STREQ(getenv("QEL_RANDOM_SEED"), "0x1");
}

TEST_F(ProbeRunners, SweepStopsAtTheFirstFailingSeed) {
  const struct {
    const char* failing;
    std::size_t launches;
  } cases[] = {{"0x51454c2d53544143", 1}, {"0x6a09e667f3bcc909", 2}, {"0xbb67ae8584caa73b", 3}};
  for (const auto& c : cases) {
    std::filesystem::remove(out_);
    ScopedEnv fail("PROBE_FAIL_SEED", c.failing);
    const testing::BodyRun run = testing::run_captured(randomized_exchange_graphs_run_end_to_end);
    const std::string text = std::string("K310 randomized exchange test failed for seed ") + c.failing +
                             " with exit status: 1";
    EXPECT_EQ(run.failure, text);
    EXPECT_NE(run.captured.find(position_line(kSweepVerdictPos, text)), std::string::npos) << run.captured;
    EXPECT_EQ(records().size(), c.launches) << c.failing;
  }
}

// ---------------------------------------------------------------- verdicts

TEST(Verdict, FailedRunnersFailTheirScenarioAtTheVerdictPosition) {
  ScopedRunnerDirectory dir(QEL_TEST_STANDIN_DIR);
  const Scenario& compute = fixed_scenarios()[0];
  struct Case {
    const Scenario* scenario;
    const char* knob;
    const char* value;
    const char* ending;
  } cases[] = {
      {&compute, "QEL_STANDIN_EXIT", "3", "exit status: 3"},
      {&compute, "QEL_STANDIN_SIGNAL", "9", "signal: 9 (SIGKILL)"},
      {&fixed_scenarios()[1], "QEL_STANDIN_EXIT", "2", "exit status: 2"},
      {&fixed_scenarios()[2], "QEL_STANDIN_EXIT", "255", "exit status: 255"},
      {&fixed_scenarios()[3], "QEL_STANDIN_SIGNAL", "15", "signal: 15 (SIGTERM)"},
      {&fixed_scenarios()[4], "QEL_STANDIN_EXIT", "1", "exit status: 1"},
  };
  for (const Case& c : cases) {
    ScopedEnv knob(c.knob, c.value);
    const testing::BodyRun run = testing::run_captured(c.scenario->run);
    const std::string text = c.scenario->failure_prefix + std::string(c.ending);
    EXPECT_EQ(run.failure, text) << c.scenario->name;
    EXPECT_NE(run.captured.find(position_line(c.scenario->verdict_pos, text)), std::string::npos)
        << run.captured;
  }
}

TEST(Verdict, SweepNamesTheSeedThatWasKilled) {
  ScopedRunnerDirectory dir(QEL_TEST_STANDIN_DIR);
  ScopedEnv only("QEL_STANDIN_ONLY_SEED", "0xbb67ae8584caa73b");
  ScopedEnv signal("QEL_STANDIN_SIGNAL", "15");
  const testing::BodyRun run = testing::run_captured(randomized_exchange_graphs_run_end_to_end);
  EXPECT_EQ(run.failure, "K310 randomized exchange test failed for seed 0xbb67ae8584caa73b with signal: 15 (SIGTERM)");
}

TEST(Verdict, FailureReportBytesOnANamedTestThread) {
  ScopedRunnerDirectory dir(QEL_TEST_STANDIN_DIR);
  ScopedEnv exit_one("QEL_STANDIN_EXIT", "1");
  runner::reset_first_failure_for_testing();
  std::string reports[2];
  std::uint64_t tid = 0;
  std::thread worker([&] {
    runner::set_current_thread_name("generated_host_exchange_graph_runs_end_to_end");
    tid = runner::current_thread_id();
    for (std::string& report : reports) report = testing::run_captured(generated_host_exchange_graph_runs_end_to_end).captured;
  });
  worker.join();
  const std::string header = "\nthread 'generated_host_exchange_graph_runs_end_to_end' (" + std::to_string(tid) +
                             ") panicked at tests/hardware_e2e.cpp:18:5:\n"
                             "K310 host test runner failed with exit status: 1\n";
  EXPECT_EQ(reports[0], header + "note: run with `QEL_BACKTRACE=1` environment variable to display a backtrace\n");
  EXPECT_EQ(reports[1], header);  // the note comes once per process
}

// ---------------------------------------------------------------- launch failures

TEST(LaunchFailure, MissingRunnersFailAtTheLaunchPosition) {
  TempDir empty;
  ScopedRunnerDirectory dir(empty.path());
  const std::string not_found = ": Os { code: 2, kind: NotFound, message: \"No such file or directory\" }";
  std::vector<std::tuple<std::string, void (*)(), LineCol>> cases;
  for (const Scenario& s : fixed_scenarios()) cases.emplace_back(s.launch_text, s.run, s.launch_pos);
  cases.emplace_back("launch randomized K310 exchange test runner", randomized_exchange_graphs_run_end_to_end,
                     kSweepLaunchPos);
  for (const auto& [launch_text, run_scenario, pos] : cases) {
    const testing::BodyRun run = testing::run_captured(run_scenario);
    EXPECT_EQ(run.failure, launch_text + not_found);
    EXPECT_NE(run.captured.find(position_line(pos, launch_text + not_found)), std::string::npos) << run.captured;
  }
}

TEST(LaunchFailure, RunnerWithoutExecutePermission) {
  TempDir tmp;
  { std::ofstream(tmp.file("qel-host-e2e")) << "not a program\n"; }
  chmod(tmp.file("qel-host-e2e").c_str(), 0644);
  ScopedRunnerDirectory dir(tmp.path());
  const testing::BodyRun run = testing::run_captured(generated_host_exchange_graph_runs_end_to_end);
  EXPECT_EQ(run.failure,
            "launch K310 host exchange test runner: Os { code: 13, kind: PermissionDenied, message: \"Permission "
            "denied\" }");
}

TEST(SeedText, HexWithoutLeadingZeros) {
  EXPECT_EQ(seed_text(0x51454c2d53544143ULL), "0x51454c2d53544143");
  EXPECT_EQ(seed_text(0xbb67ae8584caa73bULL), "0xbb67ae8584caa73b");
  EXPECT_EQ(seed_text(0x0abcULL), "0xabc");
  EXPECT_EQ(seed_text(0), "0x0");
}

}  // namespace
}  // namespace suite
