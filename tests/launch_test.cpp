// launch_test.cpp - the suite's settings, starting runners with their
// environment, and how they ended.
#include "tests/launch.h"

#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include "runner/runtime/capture.h"
#include "runner/runtime/child_settings.h"
#include "tests/test_support.h"

namespace suite {
namespace {

using testing::ProbeRecord;
using testing::ScopedEnv;
using testing::TempDir;

RunnerLaunch probe_launch(std::vector<EnvOverride> env = {}) {
  return RunnerLaunch{QEL_TEST_PROBE, std::move(env), "launch probe", "probe failed with {}", {1, 2}, {3, 4}};
}

TEST(ExitStatusText, DecodesRawWaitStatuses) {
  struct Case {
    int status;
    const char* text;
    const char* why;
  } cases[] = {
      {0x0000, "exit status: 0", "normal exit"},
      {0x0300, "exit status: 3", "exit code in the high byte"},
      {0xff00, "exit status: 255", "largest exit code"},
      {0x0009, "signal: 9 (SIGKILL)", "killed"},
      {0x0001, "signal: 1 (SIGHUP)", "first named signal"},
      {0x001f, "signal: 31 (SIGSYS)", "last named signal"},
      {0x0010, "signal: 16 (SIGSTKFLT)", "a signal the C library barely names"},
      {0x008b, "signal: 11 (SIGSEGV) (core dumped)", "core-dump bit"},
      {0x0086, "signal: 6 (SIGABRT) (core dumped)", "abort with core"},
      {0x0022, "signal: 34", "real-time signals have no label"},
      {0x00a2, "signal: 34 (core dumped)", "unlabelled, with core"},
      {0x0020, "signal: 32", "just past the named ones"},
  };
  for (const Case& c : cases) EXPECT_EQ(exit_status_text(c.status), c.text) << c.why;
}

TEST(ExitStatusText, NamesAgreeWithTheCLibrary) {
  // The C library spells two of them differently (SIGIOT, SIGPOLL).
  for (int s = 1; s <= 31; ++s) {
    const std::string text = exit_status_text(s);
    const char* abbrev = sigabbrev_np(s);
    ASSERT_NE(abbrev, nullptr) << s;
    const std::string expected = "signal: " + std::to_string(s) + " (SIG" + abbrev + ")";
    if (expected == text) continue;
    if (s == SIGABRT) EXPECT_EQ(text, "signal: 6 (SIGABRT)");
    else if (s == SIGIO) EXPECT_EQ(text, "signal: 29 (SIGIO)");
    else ADD_FAILURE() << text << " vs " << expected;
  }
}

TEST(FillPlaceholder, FillsTheFirstPlaceholderOnly) {
  EXPECT_EQ(fill_placeholder("failed with {}", "exit status: 1"), "failed with exit status: 1");
  EXPECT_EQ(fill_placeholder("seed {} with {}", "0x1"), "seed 0x1 with {}");
  EXPECT_EQ(fill_placeholder("no placeholder", "x"), "no placeholder");
}

TEST(RunnerEnvironment, BuildsTheBlock) {
  const char* base[] = {"ZED=1", "QEL_HOST_TEST_BYTES=4", "ALPHA=2", "=odd=1", "NOEQUALS",
                        "ALPHA=shadowed", "\xc3\xa9t\xc3\xa9=summer", nullptr};
  struct Case {
    std::vector<EnvOverride> overrides;
    std::vector<std::string> block;
    const char* why;
  } cases[] = {
      {{},
       {"ZED=1", "QEL_HOST_TEST_BYTES=4", "ALPHA=2", "=odd=1", "NOEQUALS", "ALPHA=shadowed",
        "\xc3\xa9t\xc3\xa9=summer"},
       "no overrides: the block as it is, unsorted"},
      {{{"QEL_HOST_TEST_BYTES", "8192"}},
       {"=odd=1", "ALPHA=2", "QEL_HOST_TEST_BYTES=8192", "ZED=1", "\xc3\xa9t\xc3\xa9=summer"},
       "an override replaces the inherited value; sorted by bytes; first definition wins"},
      {{{"B", "1"}, {"B", "2"}, {"A", ""}},
       {"=odd=1", "A=", "ALPHA=2", "B=2", "QEL_HOST_TEST_BYTES=4", "ZED=1", "\xc3\xa9t\xc3\xa9=summer"},
       "applied in order: the later override of a name wins; empty values kept"},
  };
  for (const Case& c : cases) EXPECT_EQ(runner_environment(base, c.overrides), c.block) << c.why;
}

TEST(SuiteSettings, ReadAsTheyAreSet) {
  const struct {
    runner::MapEnvironment env;
    SuiteSettings settings;
    const char* why;
  } cases[] = {
      {{}, {std::nullopt, std::nullopt}, "unset: the build's runners, no lock"},
      {{{"QEL_RUNNER_DIR", "/opt/k310/bin"}, {"QEL_K310_LOCK", "/var/lock/k310"}},
       {"/opt/k310/bin", "/var/lock/k310"},
       "both"},
      {{{"QEL_RUNNER_DIR", ""}, {"QEL_K310_LOCK", ""}}, {"", ""}, "empty values are kept as they are"},
      {{{"QEL_RUNNER_DIR", "target/debug"}}, {"target/debug", std::nullopt}, "read unchecked"},
  };
  for (const auto& c : cases) {
    const SuiteSettings settings = read_suite_settings(c.env);
    EXPECT_EQ(settings.runner_dir, c.settings.runner_dir) << c.why;
    EXPECT_EQ(settings.card_lock, c.settings.card_lock) << c.why;
  }
}

// The suite's settings with QEL_RUNNER_DIR at `setting` (none: unset).
SuiteSettings with_runner_dir(const std::optional<std::string>& setting) {
  runner::MapEnvironment env;
  if (setting) env.set(std::string(kRunnerDirVar), *setting);
  return read_suite_settings(env);
}

TEST(RunnerPath, ThisBuildsRunnersUnlessTheSettingOrATestSaysOtherwise) {
  const std::string own = SUITE_BUILD_RUNNER_DIR_FOR_TEST;
  const struct {
    std::optional<std::string> setting;
    std::string expected;
    const char* why;
  } cases[] = {
      {std::nullopt, own + "/qel-host-e2e", "the directory this build puts its runners in"},
      {"", own + "/qel-host-e2e", "empty (refused at start-up) leaves the default"},
      {"/opt/k310/bin", "/opt/k310/bin/qel-host-e2e", "the setting wins"},
      {"/opt/k310/bin//", "/opt/k310/bin/qel-host-e2e", "trailing slashes dropped"},
      {"/", "/qel-host-e2e", "the root stays the root"},
  };
  for (const auto& c : cases) {
    testing::ScopedSuiteSettings settings(with_runner_dir(c.setting));
    EXPECT_EQ(runner_path("qel-host-e2e"), c.expected) << c.why;
  }
  testing::ScopedSuiteSettings settings(with_runner_dir("/opt/k310/bin"));
  testing::ScopedRunnerDirectory dir("/elsewhere");
  EXPECT_EQ(runner_path("qel-host-e2e"), "/elsewhere/qel-host-e2e") << "a test's directory wins over both";
}

TEST(RunnerPath, SettingMustBeAnAbsolutePath) {
  const struct {
    std::optional<std::string> setting;
    bool accepted;
  } cases[] = {{std::nullopt, true}, {"/opt/k310/bin", true}, {"/", true},
               {"", false}, {"target/debug", false}, {"./bin", false}, {"~/bin", false}};
  for (const auto& c : cases) {
    const SuiteSettings settings = with_runner_dir(c.setting);
    const testing::BodyRun run = testing::run_captured([&] { check_suite_settings(settings); });
    if (c.accepted) {
      EXPECT_EQ(run.failure, std::nullopt) << c.setting.value_or("(unset)");
    } else {
      EXPECT_EQ(run.failure, "QEL_RUNNER_DIR is `" + *c.setting + "`, should be an absolute path.");
    }
    // The card lock likewise: jobs started in different directories must share one file.
    SuiteSettings lock;
    lock.card_lock = c.setting;
    const testing::BodyRun locked = testing::run_captured([&] { check_suite_settings(lock); });
    if (c.accepted) {
      EXPECT_EQ(locked.failure, std::nullopt) << c.setting.value_or("(unset)");
    } else {
      EXPECT_EQ(locked.failure, "QEL_K310_LOCK is `" + *c.setting + "`, should be an absolute path.");
    }
  }
}

class LaunchAndWait : public ::testing::Test {
 protected:
  TempDir tmp_;
  std::string out_ = tmp_.file("probe.txt");
  ScopedEnv probe_out_{"PROBE_OUT", out_};

  ProbeRecord single_record() {
    const std::vector<ProbeRecord> records = testing::read_probe_records(out_);
    EXPECT_EQ(records.size(), 1u);
    return records.empty() ? ProbeRecord{} : records.front();
  }
};

TEST_F(LaunchAndWait, PassesArgumentZeroOnlyAndTheEnvironmentUnchanged) {
  ScopedEnv unsorted("ZZZ_LAUNCH_TEST", "last");
  ScopedEnv also("AAA_LAUNCH_TEST", "first");
  const runner::IoResult<RunnerExit> status = launch_and_wait(probe_launch());
  ASSERT_TRUE(status.ok()) << status.error().debug();
  EXPECT_EQ(status.value().wait_status, 0);
  const ProbeRecord record = single_record();
  EXPECT_EQ(record.args, std::vector<std::string>{QEL_TEST_PROBE});
  std::vector<std::string> own;
  for (char** entry = environ; *entry; ++entry) own.emplace_back(*entry);
  EXPECT_EQ(record.env, own);
}

TEST_F(LaunchAndWait, OverridesReplaceInheritedValuesInASortedBlock) {
  ScopedEnv inherited("QEL_HOST_TEST_BYTES", "1");
  const runner::IoResult<RunnerExit> status =
      launch_and_wait(probe_launch({{"QEL_HOST_TEST_TILE", "1471"}, {"QEL_HOST_TEST_BYTES", "8192"}}));
  ASSERT_TRUE(status.ok()) << status.error().debug();
  const ProbeRecord record = single_record();
  EXPECT_EQ(record.get("QEL_HOST_TEST_BYTES"), "8192");
  EXPECT_EQ(record.get("QEL_HOST_TEST_TILE"), "1471");
  EXPECT_TRUE(std::is_sorted(record.env.begin(), record.env.end(), [](const std::string& a, const std::string& b) {
    return a.substr(0, a.find('=')) < b.substr(0, b.find('='));
  }));
  EXPECT_EQ(record.get("PROBE_OUT"), out_);  // the rest is inherited
  EXPECT_STREQ(getenv("QEL_HOST_TEST_BYTES"), "1");  // the test process keeps its own
  EXPECT_EQ(getenv("QEL_HOST_TEST_TILE"), nullptr);
}

TEST(LaunchAndWaitLimits, ARunnerAtItsLimitGetsSigtermAndTheLimitIsReported) {
  const RunnerLaunch standin{std::string(QEL_TEST_STANDIN_DIR) + "/qel-hardware-e2e", {}, "", "", {}, {}};
  {
    ScopedEnv hang("QEL_STANDIN_HANG", "1");
    const runner::IoResult<RunnerExit> status = launch_and_wait(standin, {std::chrono::milliseconds(200), {}, {}});
    ASSERT_TRUE(status.ok()) << status.error().debug();
    EXPECT_EQ(status.value().wait_status, SIGTERM);
    EXPECT_EQ(status.value().stopped_at, std::chrono::milliseconds(200));
    EXPECT_EQ(runner_exit_text(status.value()), "no exit within 0.2 s, then signal: 15 (SIGTERM)");
  }
  {
    // Within its limit, a runner ends as it would without one.
    const runner::IoResult<RunnerExit> status = launch_and_wait(standin, {std::chrono::seconds(600), {}, {}});
    ASSERT_TRUE(status.ok()) << status.error().debug();
    EXPECT_EQ(status.value().wait_status, 0);
    EXPECT_EQ(status.value().stopped_at, std::nullopt);
  }
}

// A shell-script runner in `tmp`.
RunnerLaunch script_launch(const TempDir& tmp, const std::string& body) {
  const std::string path = tmp.write("runner.sh", "#!/bin/sh\n" + body);
  chmod(path.c_str(), 0755);
  return {path, {}, "launch script", "script failed with {}", {}, {}};
}

// Captures the calling thread's output while it lives.
class ThreadCapture {
 public:
  ThreadCapture() { runner::set_current_capture(buffer_); }
  ~ThreadCapture() { runner::set_current_capture(nullptr); }
  std::string take() { return buffer_->take().str(); }

 private:
  std::shared_ptr<runner::CaptureBuffer> buffer_ = std::make_shared<runner::CaptureBuffer>();
};

TEST(LaunchAndWaitCapture, ARunnerAtItsLimitIsStoppedWithItsOutputKept) {
  TempDir tmp;
  const RunnerLaunch launch = script_launch(tmp, "printf 'before the hang\\n'\nexec sleep 60\n");
  ThreadCapture capture;
  const runner::IoResult<RunnerExit> status =
      launch_and_wait(launch, {std::chrono::milliseconds(200), {}, {}, runner::ChildOutput::Capture});
  ASSERT_TRUE(status.ok()) << status.error().debug();
  EXPECT_EQ(status.value().wait_status, SIGTERM);
  EXPECT_EQ(capture.take(), "before the hang\n");
}

TEST(ExpectExitSuccess, ARunnerStoppedAtItsLimitFailsEvenWithStatusZero) {
  const RunnerLaunch launch = probe_launch();
  const testing::BodyRun run =
      testing::run_captured([&] { expect_exit_success(launch, {0, std::chrono::seconds(600)}); });
  EXPECT_EQ(run.failure, "probe failed with no exit within 600 s, then exit status: 0");
  EXPECT_NE(run.captured.find("panicked at tests/hardware_e2e.cpp:3:4:"), std::string::npos) << run.captured;
}

TEST(LaunchControl, ComesFromThePublishedSettingsAndTheLockSetting) {
  const runner::ChildSettings before = runner::child_settings();
  runner::publish_child_settings({std::chrono::seconds(9), std::chrono::milliseconds(10)});
  {
    testing::ScopedSuiteSettings lock({std::nullopt, "/var/lock/k310"});
    const LaunchControl control = launch_control();
    EXPECT_EQ(control.time_limit, std::chrono::seconds(9));
    EXPECT_EQ(control.grace, std::chrono::milliseconds(10));
    EXPECT_EQ(control.lock_path, "/var/lock/k310");
  }
  runner::publish_child_settings(before);
  testing::ScopedSuiteSettings no_lock({});
  EXPECT_EQ(launch_control().lock_path, std::nullopt);
}

TEST(LaunchAndWaitErrors, ALockFileThatCannotBeOpenedIsALaunchError) {
  TempDir tmp;
  const runner::IoResult<RunnerExit> status =
      launch_and_wait(probe_launch(), {std::nullopt, {}, tmp.file("missing/k310.lock")});
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().debug(), "Os { code: 2, kind: NotFound, message: \"No such file or directory\" }");
}

}  // namespace
}  // namespace suite
