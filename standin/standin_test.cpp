// standin_test.cpp - the stand-in runners as programs: inputs, summary line, knobs.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

struct Ended {
  int status = -1;
  std::string out;
  std::string err;
};

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class StandIn : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("standin-test-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Starts `program` with exactly `env`, its output going to two files.
  pid_t start(const std::string& program, const std::vector<std::string>& env) {
    const std::string path = std::string(QEL_TEST_STANDIN_DIR) + "/" + program;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, (dir_ / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, (dir_ / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addchdir_np(&actions, dir_.c_str());  // where a core file would go
    std::vector<std::string> block = env;
    std::vector<char*> envp;
    for (std::string& entry : block) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string arg0 = path;
    char* argv[] = {arg0.data(), nullptr};
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
  }

  Ended run(const std::string& program, const std::vector<std::string>& env) {
    const pid_t pid = start(program, env);
    Ended ended;
    while (waitpid(pid, &ended.status, 0) < 0 && errno == EINTR) {
    }
    ended.out = slurp(dir_ / "out");
    ended.err = slurp(dir_ / "err");
    return ended;
  }

  std::filesystem::path dir_;
};

TEST_F(StandIn, EachRunnerSucceedsWithOneSummaryLineOnStandardError) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"qel-hardware-e2e", {}},
      {"qel-host-e2e", {}},
      {"qel-host-e2e", {"QEL_HOST_TEST_REMOTE_D2H=1", "QEL_HOST_TEST_TILE=1471", "QEL_HOST_TEST_BYTES=8192"}},
      {"qel-host-e2e", {"QEL_HOST_TEST_EXCHANGE=1", "QEL_HOST_TEST_BYTES=2048"}},
      {"qel-randomized-e2e", {"QEL_RANDOM_SEED=0x6a09e667f3bcc909"}},
      {"qel-randomized-e2e", {"QEL_RANDOM_SEED=0xBB67AE8584CAA73B"}},
  };
  for (const auto& [program, env] : cases) {
    const Ended ended = run(program, env);
    EXPECT_EQ(ended.status, 0) << program << " " << ended.err;
    EXPECT_EQ(ended.out, "") << program;  // standard output belongs to the reports
    EXPECT_EQ(ended.err.rfind(program + ": ", 0), 0u) << ended.err;
    EXPECT_EQ(ended.err.find('\n'), ended.err.size() - 1) << ended.err;
    EXPECT_NE(ended.err.find(" ok\n"), std::string::npos) << ended.err;
  }
}

TEST_F(StandIn, MalformedInputsAreRejectedWithOneLineAndStatusTwo) {
  struct Case {
    const char* program;
    const char* setting;
    const char* why;
  } cases[] = {
      {"qel-host-e2e", "QEL_HOST_TEST_BYTES=abc", "not a number"},
      {"qel-host-e2e", "QEL_HOST_TEST_BYTES=", "empty"},
      {"qel-host-e2e", "QEL_HOST_TEST_BYTES=-1", "signed"},
      {"qel-host-e2e", "QEL_HOST_TEST_BYTES=+5", "plus sign"},
      {"qel-host-e2e", "QEL_HOST_TEST_BYTES=99999999999999999999999", "overflows 64 bits"},
      {"qel-host-e2e", "QEL_HOST_TEST_BYTES=0", "no bytes to move"},
      {"qel-host-e2e", "QEL_HOST_TEST_BYTES=16777217", "above 16 MiB"},
      {"qel-host-e2e", "QEL_HOST_TEST_TILE=4096", "no such tile"},
      {"qel-host-e2e", "QEL_HOST_TEST_TILE= 1", "leading space"},
      {"qel-host-e2e", "QEL_HOST_TEST_EXCHANGE=2", "flag is 0 or 1"},
      {"qel-host-e2e", "QEL_HOST_TEST_REMOTE_D2H=yes", "flag is 0 or 1"},
      {"qel-randomized-e2e", "QEL_RANDOM_SEED=123", "no 0x"},
      {"qel-randomized-e2e", "QEL_RANDOM_SEED=0x", "no digits"},
      {"qel-randomized-e2e", "QEL_RANDOM_SEED=0x1234567890abcdef0", "more than 64 bits"},
      {"qel-randomized-e2e", "QEL_RANDOM_SEED=0xfg", "not hex"},
      {"qel-hardware-e2e", "QEL_STANDIN_EXIT=256", "exit status out of range"},
      {"qel-hardware-e2e", "QEL_STANDIN_SIGNAL=17", "SIGCHLD does not end a process"},
      {"qel-hardware-e2e", "QEL_STANDIN_SIGNAL=19", "SIGSTOP would stop, not end"},
      {"qel-hardware-e2e", "QEL_STANDIN_SIGNAL=0", "no signal"},
      {"qel-hardware-e2e", "QEL_STANDIN_SIGNAL=65", "past the last signal"},
      {"qel-hardware-e2e", "QEL_STANDIN_SIGNAL=4294967305", "9 plus 2^32 is no signal"},
      {"qel-hardware-e2e", "QEL_STANDIN_DELAY_MS=soon", "not a number"},
      {"qel-hardware-e2e", "QEL_STANDIN_HANG=2", "flag is 0 or 1"},
      {"qel-hardware-e2e", "QEL_STANDIN_ONLY_SEED=seed", "not a seed"},
      {"qel-hardware-e2e", "QEL_STANDIN_EXIT=1\nsecond line", "control characters stay on one line"},
      {"qel-hardware-e2e", "QEL_STANDIN_FAIL_ONCE=", "no directory"},
      {"qel-hardware-e2e", "QEL_STANDIN_FAIL_ONCE=/nonexistent/qel-marks", "a missing directory"},
  };
  for (const Case& c : cases) {
    const Ended ended = run(c.program, {c.setting});
    EXPECT_TRUE(WIFEXITED(ended.status) && WEXITSTATUS(ended.status) == 2) << c.why << ": " << ended.status;
    EXPECT_EQ(ended.out, "") << c.why;
    const std::string name = std::string(c.setting).substr(0, std::string(c.setting).find('='));
    EXPECT_EQ(ended.err.rfind(std::string(c.program) + ": " + name + ": ", 0), 0u) << c.why << ": " << ended.err;
    EXPECT_EQ(ended.err.find('\n'), ended.err.size() - 1) << c.why << ": " << ended.err;
  }
}

TEST_F(StandIn, KnobsChooseTheEndingAndTheSummarySaysSo) {
  const std::string seed2 = "QEL_RANDOM_SEED=0x6a09e667f3bcc909";
  struct Case {
    const char* program;
    std::vector<std::string> env;
    int status;
    const char* verdict;  // how the summary line ends
    const char* why;
  } cases[] = {
      {"qel-host-e2e", {"QEL_STANDIN_EXIT=7"}, 7 << 8, " rehearsing failure: exit status 7\n",
       "chosen exit status"},
      {"qel-hardware-e2e", {"QEL_STANDIN_SIGNAL=9"}, SIGKILL, " rehearsing failure: signal 9\n", "killed"},
      {"qel-hardware-e2e", {"QEL_STANDIN_SIGNAL=15", "QEL_STANDIN_EXIT=3"}, SIGTERM,
       " rehearsing failure: signal 15\n", "the signal wins"},
      {"qel-hardware-e2e", {"QEL_STANDIN_DELAY_MS=20", "QEL_STANDIN_EXIT=4"}, 4 << 8,
       " rehearsing failure: exit status 4\n", "a delay, then the ending"},
      {"qel-hardware-e2e", {"QEL_STANDIN_DELAY_MS=1"}, 0, " ok\n", "a delay alone is no failure"},
      {"qel-host-e2e", {"QEL_STANDIN_EXIT=0"}, 0, " ok\n", "exit status 0 is no failure"},
      {"qel-randomized-e2e", {seed2, "QEL_STANDIN_ONLY_SEED=0x6a09e667f3bcc909", "QEL_STANDIN_EXIT=1"}, 1 << 8,
       " rehearsing failure: exit status 1\n", "the chosen seed"},
      {"qel-randomized-e2e", {seed2, "QEL_STANDIN_ONLY_SEED=0xbb67ae8584caa73b", "QEL_STANDIN_EXIT=1"}, 0,
       " ok\n", "another seed is left alone"},
      {"qel-host-e2e", {"QEL_STANDIN_ONLY_SEED=0x1", "QEL_STANDIN_EXIT=1"}, 0, " ok\n", "no seed at all"},
      {"qel-host-e2e", {"QEL_K310_CARD=2"}, 0, " on card 2 ok\n", "the card named"},
      {"qel-hardware-e2e", {"QEL_K310_CARD=2", "QEL_STANDIN_BAD_CARD=2"}, 3 << 8,
       " on card 2 rehearsing failure: bad card 2\n", "the bad card"},
      {"qel-randomized-e2e", {seed2, "QEL_K310_CARD=1", "QEL_STANDIN_BAD_CARD=2"}, 0, " on card 1 ok\n",
       "another card is fine"},
      {"qel-host-e2e", {"QEL_STANDIN_BAD_CARD=2"}, 0, " ok\n", "no card at all"},
  };
  for (const Case& c : cases) {
    const Ended ended = run(c.program, c.env);
    EXPECT_EQ(ended.status, c.status) << c.why << ": " << ended.err;
    EXPECT_EQ(ended.err.find('\n'), ended.err.size() - 1) << c.why << ": " << ended.err;
    EXPECT_TRUE(ended.err.ends_with(c.verdict)) << c.why << ": " << ended.err;
  }
}

// One directory of marks through a sequence of runs: each configuration (the
// program and its inputs) fails its first run only, whatever the card, the
// other knobs or the order of the inputs.
TEST_F(StandIn, FailOnceFailsTheFirstRunOfEachConfigurationOnly) {
  const std::string marks = (dir_ / "marks").string();
  std::filesystem::create_directory(marks);
  const std::string fail_once = "QEL_STANDIN_FAIL_ONCE=" + marks;
  const std::string seed_a = "QEL_RANDOM_SEED=0x6a09e667f3bcc909";
  const std::string seed_b = "QEL_RANDOM_SEED=0xbb67ae8584caa73b";
  const std::string seed_c = "QEL_RANDOM_SEED=0x3c6ef372fe94f82b";
  constexpr int kFirst = 3 << 8;
  const char* first = " rehearsing failure: first try\n";
  struct Step {
    const char* program;
    std::vector<std::string> env;
    int status;
    const char* verdict;
    const char* why;
  } steps[] = {
      {"qel-host-e2e", {}, kFirst, first, "the first run"},
      {"qel-host-e2e", {}, 0, " ok\n", "the second finds its mark"},
      {"qel-host-e2e", {"QEL_HOST_TEST_TILE=1471"}, kFirst, first, "another input, another configuration"},
      {"qel-host-e2e", {"QEL_HOST_TEST_TILE=1471", "QEL_K310_CARD=1"}, 0, " on card 1 ok\n",
       "the card is no input"},
      {"qel-hardware-e2e", {}, kFirst, first, "another program"},
      {"qel-randomized-e2e", {seed_a}, kFirst, first, "a seed"},
      {"qel-randomized-e2e", {seed_b}, kFirst, first, "each seed has its own mark"},
      {"qel-randomized-e2e", {seed_a}, 0, " ok\n", "the first seed's mark stays"},
      {"qel-host-e2e", {"QEL_HOST_TEST_BYTES=8192", "QEL_HOST_TEST_TILE=7"}, kFirst, first, "two inputs"},
      {"qel-host-e2e", {"QEL_HOST_TEST_TILE=7", "QEL_HOST_TEST_BYTES=8192"}, 0, " ok\n",
       "the same inputs in another order"},
      {"qel-randomized-e2e", {seed_c, "QEL_STANDIN_EXIT=7"}, kFirst, first, "a first try whatever else is asked"},
      {"qel-randomized-e2e", {seed_c}, 0, " ok\n", "the other knobs are no input"},
      {"qel-host-e2e", {"QEL_STANDIN_EXIT=7"}, 7 << 8, " rehearsing failure: exit status 7\n",
       "a marked run does what the other knobs ask"},
      {"qel-hardware-e2e", {"QEL_K310_CARD=2", "QEL_STANDIN_BAD_CARD=2"}, kFirst,
       " on card 2 rehearsing failure: bad card 2\n", "a bad card stays bad"},
  };
  for (const Step& step : steps) {
    std::vector<std::string> env = step.env;
    env.push_back(fail_once);
    const Ended ended = run(step.program, env);
    EXPECT_EQ(ended.status, step.status) << step.why << ": " << ended.err;
    EXPECT_EQ(ended.err.find('\n'), ended.err.size() - 1) << step.why << ": " << ended.err;
    EXPECT_TRUE(ended.err.ends_with(step.verdict)) << step.why << ": " << ended.err;
  }
}

TEST_F(StandIn, FailOnceRejectsWhatIsNoDirectoryAndAMalformedRunLeavesNoMark) {
  const std::string marks = (dir_ / "marks").string();
  std::filesystem::create_directory(marks);
  std::ofstream(dir_ / "file") << "not a directory";
  const std::vector<std::pair<std::vector<std::string>, const char*>> cases = {
      {{"QEL_STANDIN_FAIL_ONCE=" + (dir_ / "file").string()}, "a regular file"},
      {{"QEL_STANDIN_FAIL_ONCE=" + marks, "QEL_STANDIN_EXIT=256"}, "another knob malformed"},
      {{"QEL_STANDIN_FAIL_ONCE=" + marks, "QEL_HOST_TEST_BYTES=0"}, "an input malformed"},
  };
  for (const auto& [env, why] : cases) {
    const Ended ended = run("qel-host-e2e", env);
    EXPECT_TRUE(WIFEXITED(ended.status) && WEXITSTATUS(ended.status) == 2) << why << ": " << ended.err;
    EXPECT_EQ(ended.err.find('\n'), ended.err.size() - 1) << why << ": " << ended.err;
  }
  EXPECT_TRUE(std::filesystem::is_empty(marks));
}

// Runs at once of one configuration: exactly one is the first.
TEST_F(StandIn, FailOnceHasOneFirstTryAmongConcurrentRuns) {
  const std::string marks = (dir_ / "marks").string();
  std::filesystem::create_directory(marks);
  std::vector<pid_t> pids;
  for (int i = 0; i < 16; ++i) pids.push_back(start("qel-hardware-e2e", {"QEL_STANDIN_FAIL_ONCE=" + marks}));
  int first = 0, passed = 0;
  for (pid_t pid : pids) {
    int status = -1;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    first += status == 3 << 8;
    passed += status == 0;
  }
  EXPECT_EQ(first, 1);
  EXPECT_EQ(passed, 15);
}

TEST_F(StandIn, CoreKnobDecidesWhetherTheSignalDumpsCore) {
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_CORE, &saved), 0);
  if (saved.rlim_max == 0) GTEST_SKIP() << "core dumps are forbidden by the hard limit";
  if (slurp("/proc/sys/kernel/core_pattern").starts_with("|")) GTEST_SKIP() << "cores go to a helper program";
  const struct {
    bool soft_limit_open;
    bool knob;
    int status;
    const char* why;
  } cases[] = {
      {false, true, SIGSEGV | 0x80, "the knob dumps core even where the soft limit is 0"},
      {true, true, SIGSEGV | 0x80, "the knob with cores allowed"},
      {true, false, SIGSEGV, "no knob, no core, even where cores are allowed"},
      {false, false, SIGSEGV, "no knob, no core"},
  };
  for (const auto& c : cases) {
    rlimit limit = saved;
    limit.rlim_cur = c.soft_limit_open ? saved.rlim_max : 0;
    ASSERT_EQ(setrlimit(RLIMIT_CORE, &limit), 0);
    std::vector<std::string> env = {"QEL_STANDIN_SIGNAL=11"};
    if (c.knob) env.push_back("QEL_STANDIN_CORE=1");
    const Ended ended = run("qel-hardware-e2e", env);
    EXPECT_EQ(ended.status, c.status) << c.why;
    EXPECT_EQ(ended.err.ends_with(" with core dump\n"), c.knob) << c.why << ": " << ended.err;
  }
  setrlimit(RLIMIT_CORE, &saved);
}

TEST_F(StandIn, HangKeepsTheRunnerAlive) {
  const pid_t pid = start("qel-hardware-e2e", {"QEL_STANDIN_HANG=1"});
  usleep(100'000);
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0);  // still running
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  EXPECT_EQ(status, SIGKILL);
}

}  // namespace
