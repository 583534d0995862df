// ending_test.cpp - nothing a run started outlives it: the ending_suite
// executable, whose tests launch group_runner (which starts a sleeping
// grandchild and records the process ids), ended by fail-fast, an I/O error,
// a signal and a time limit; the card lock across two suite processes; a
// suite started with SIGCHLD ignored.
//
// This process is a child subreaper: a grandchild orphaned by its runner's
// end becomes its child, so it can learn how the grandchild ended, and a
// runner the suite did not reap would become its child too.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "runner/report/peer_tool.h"
#include "runner/report/trace_test_support.h"
#include "runner/runtime/orphan_guard.h"
#include "runner/runtime/process_table.h"
#include "runner/runtime/temp_dir_test_support.h"

extern char** environ;

namespace {

using runner::testing_support::TempDir;
using Env = std::vector<std::pair<std::string, std::string>>;

constexpr int kHangGuardMs = 60000;
constexpr std::chrono::milliseconds kDefaultGrace{5000};

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

constexpr int kNotRunning = -1;  // wait_status_within: still running after the guard
constexpr int kGone = -2;        // wait_status_within: no such process (reaped by another)

// How a child of this process ended, waiting at most `timeout_ms`.
int wait_status_within(pid_t pid, int timeout_ms) {
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) return kGone;
  pollfd fd{pidfd, POLLIN, 0};
  int ready;
  while ((ready = ::poll(&fd, 1, timeout_ms)) < 0 && errno == EINTR) {
  }
  ::close(pidfd);
  if (ready != 1) return kNotRunning;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return kGone;
  }
  return status;
}

std::string describe(int status) {
  if (status == kNotRunning) return "still running";
  if (status == kGone) return "not a child of this process";
  if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  return "status " + std::to_string(status);
}

// One group_runner start, as it recorded itself.
struct Start {
  pid_t pid = 0;
  pid_t pgid = 0;
  pid_t grandchild = 0;
};

struct Turn {
  long long from = 0;
  long long to = 0;
  std::string card;
};

// One start of the ending suite, with its own record file and output files.
class SuiteRun {
 public:
  enum class Sigchld { Default, Ignored };

  SuiteRun(const TempDir& tmp, std::string name, std::vector<std::string> args, Env env,
           Sigchld sigchld = Sigchld::Default)
      : record_(tmp.file(name + ".record")), out_(tmp.file(name + ".out")), err_(tmp.file(name + ".err")) {
    std::vector<std::string> argv_text = {QEL_ENDING_SUITE};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e) {
      if (std::string(*e).rfind("QEL_", 0) != 0) env_text.emplace_back(*e);
    }
    env_text.push_back("QEL_BACKTRACE=0");
    env_text.push_back("GROUP_RECORD=" + record_);
    for (const auto& [name_, value] : env) env_text.push_back(name_ + "=" + value);
    std::vector<char*> argv, envp;
    for (std::string& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);

    const int out = ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int err = ::open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // fork and exec, since a spawn cannot start a program with a signal
    // ignored; the suite gets SIGINT, SIGTERM and SIGHUP at their defaults
    // whatever this process was started with.
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out, 1);
      ::dup2(err, 2);
      for (const int s : {SIGINT, SIGTERM, SIGHUP}) ::signal(s, SIG_DFL);
      if (sigchld == Sigchld::Ignored) ::signal(SIGCHLD, SIG_IGN);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(out);
    ::close(err);
  }

  ~SuiteRun() {
    if (!finished_ && pid_ > 0) {
      ::kill(pid_, SIGKILL);
      (void)wait_status_within(pid_, kHangGuardMs);
    }
  }

  // Waits until `n` runners recorded their start (hang guard: a minute).
  bool wait_for_starts(std::size_t n) {
    for (int waited = 0; waited < kHangGuardMs; waited += 10) {
      if (starts().size() >= n) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  void signal(int s) { ::kill(pid_, s); }

  int finish() {
    finished_ = true;
    status_ = wait_status_within(pid_, kHangGuardMs);
    return status_;
  }

  std::vector<Start> starts() const {
    std::vector<Start> found;
    for_each_record("start", [&](std::istringstream& fields) {
      Start s;
      if (fields >> s.pid >> s.pgid >> s.grandchild) found.push_back(s);
    });
    return found;
  }

  std::vector<Turn> turns() const {
    std::vector<Turn> found;
    for_each_record("turn", [&](std::istringstream& fields) {
      pid_t pid = 0;
      Turn t;
      if (fields >> pid >> t.from >> t.to >> t.card) found.push_back(t);
    });
    return found;
  }

  // When runners that lingered after SIGTERM let go (monotonic ns).
  std::vector<long long> stops() const {
    std::vector<long long> found;
    for_each_record("stop", [&](std::istringstream& fields) {
      pid_t pid = 0;
      long long at = 0;
      if (fields >> pid >> at) found.push_back(at);
    });
    return found;
  }

  std::string out() const { return read_file(out_); }
  std::string err() const { return read_file(err_); }

 private:
  // Calls `take` with the fields after the kind of every record line of `kind`.
  template <class Take>
  void for_each_record(const std::string& kind, Take take) const {
    std::istringstream in(read_file(record_));
    for (std::string line; std::getline(in, line);) {
      std::istringstream fields(line);
      std::string found;
      if (fields >> found && found == kind) take(fields);
    }
  }

  std::string record_;
  std::string out_;
  std::string err_;
  pid_t pid_ = -1;
  bool finished_ = false;
  int status_ = -1;
};

bool killed_by(int status, int s) { return status >= 0 && WIFSIGNALED(status) && WTERMSIG(status) == s; }
bool exited_with(int status, int code) { return status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == code; }

// The live processes below this one (which is a subreaper: everything
// orphaned below it comes back to it), but `spared`; zombies count as ended.
std::vector<pid_t> live_descendants() {
  static runner::ProcessTable table;
  table.read();
  for (std::size_t i = 0; i < table.size(); ++i) table[i].marked = table[i].ppid == ::getpid();
  table.mark_descendants();
  std::vector<pid_t> live;
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (table[i].marked && !table[i].ended) live.push_back(table[i].pid);
  }
  return live;
}

// Whether `pid` runs no more (a zombie of this process is reaped).
bool gone(pid_t pid) {
  (void)::waitpid(pid, nullptr, WNOHANG);
  if (::kill(pid, 0) != 0) return errno == ESRCH;
  std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

// Every recorded runner led its own group, and within `within` nothing the
// suite started runs: no recorded runner or grandchild, and no process
// below this one. Survivors are named, then killed.
void expect_nothing_left(const SuiteRun& run, std::chrono::milliseconds within = std::chrono::milliseconds(0)) {
  const std::vector<Start> starts = run.starts();
  ASSERT_FALSE(starts.empty());
  std::vector<pid_t> recorded;
  for (const Start& s : starts) {
    EXPECT_EQ(s.pgid, s.pid) << "a runner leads its own group";
    recorded.push_back(s.pid);
    if (s.grandchild != 0) recorded.push_back(s.grandchild);
  }
  const auto deadline = std::chrono::steady_clock::now() + within;
  std::vector<pid_t> left;
  for (;;) {
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    left = live_descendants();
    for (const pid_t pid : recorded) {
      if (!gone(pid) && std::find(left.begin(), left.end(), pid) == left.end()) left.push_back(pid);
    }
    if (left.empty() || std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  for (const pid_t pid : left) {
    ADD_FAILURE() << "process " << pid
                  << " was left running: " << read_file("/proc/" + std::to_string(pid) + "/cmdline");
    ::kill(pid, SIGKILL);
  }
}

class Ending : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0); }
  TempDir tmp_;
};

TEST_F(Ending, FailFastEndsTheRunnersStillRunning) {
  SuiteRun run(tmp_, "fail_fast",
               {"-Z", "unstable-options", "--fail-fast", "--test-threads", "3", "fails_once_others_started", "hangs_a",
                "hangs_b"},
               {{"GROUP_WAIT_FOR", "3"}, {"QEL_TEST_EXPERIMENTAL", "1"}});
  const int status = run.finish();
  EXPECT_TRUE(exited_with(status, 101)) << describe(status) << run.err();
  EXPECT_NE(run.out().find("test result: FAILED. 0 passed; 1 failed"), std::string::npos) << run.out();
  EXPECT_EQ(run.starts().size(), 3u);
  expect_nothing_left(run);
}

TEST_F(Ending, AnIoErrorEndsTheRunnersStillRunning) {
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  // The first log line, written when the failing test ends, cannot be written.
  SuiteRun run(tmp_, "io_error",
               {"--logfile", "/dev/full", "--test-threads", "3", "fails_once_others_started", "hangs_a", "hangs_b"},
               {{"GROUP_WAIT_FOR", "3"}});
  const int status = run.finish();
  EXPECT_TRUE(exited_with(status, 101)) << describe(status);
  EXPECT_NE(run.err().find("error: io error when listing tests: Os { code: 28"), std::string::npos) << run.err();
  EXPECT_EQ(run.starts().size(), 3u);
  expect_nothing_left(run);
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;  // the sanitizers own SIGSEGV
#else
constexpr bool kSanitized = false;
#endif

TEST_F(Ending, AnAbortKillsTheRunnersAndLeavesThemToBeReaped) {
  // The abort leaves no time to reap: a killed runner that its test's thread
  // did not reap in time becomes this process's child, as do the grandchildren.
  struct Case {
    const char* test;
    std::vector<std::string> args;
    const char* why;
  } cases[] = {
      {"aborts_once_others_started", {}, "a stop that cannot unwind, output captured"},
      {"aborts_once_others_started", {"--no-capture"}, "a stop that cannot unwind, nothing captured"},
      {"overflows_once_others_started", {}, "a stack overflow"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    if (kSanitized && std::string(c.test).find("overflow") != std::string::npos) continue;
    std::vector<std::string> args = {"--test-threads", "3", "--exact", c.test, "hangs_a", "hangs_b"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SuiteRun run(tmp_, "abort" + std::to_string(n++), args, {{"GROUP_WAIT_FOR", "2"}});
    const int status = run.finish();
    EXPECT_TRUE(killed_by(status, SIGABRT)) << describe(status) << run.err();
    const std::vector<Start> starts = run.starts();
    ASSERT_EQ(starts.size(), 2u);
    for (const Start& s : starts) {
      const int runner = wait_status_within(s.pid, kHangGuardMs);
      if (runner == kNotRunning) ::kill(s.pid, SIGKILL);
      EXPECT_TRUE(runner == kGone || killed_by(runner, SIGKILL)) << s.pid << ": " << describe(runner);
      const int grandchild = wait_status_within(s.grandchild, kHangGuardMs);
      if (grandchild == kNotRunning) ::kill(s.grandchild, SIGKILL);
      EXPECT_TRUE(grandchild == kGone || killed_by(grandchild, SIGKILL))
          << s.grandchild << ": " << describe(grandchild);
    }
    expect_nothing_left(run, kDefaultGrace + runner::kGuardKillWait);
  }
}

TEST_F(Ending, ASignalEndsTheRunnersAndThenTheSuiteBySameSignal) {
  // A suite that ends by a signal whose default dumps core leaves none here.
  const rlimit no_core{0, 0};
  ASSERT_EQ(::setrlimit(RLIMIT_CORE, &no_core), 0);
  // A shell shows the first three as 130, 143 and 129; Ctrl-\, a CPU-time
  // limit and the rest end the runners all the same.
  for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGXCPU, SIGUSR1, SIGALRM, SIGABRT}) {
    SCOPED_TRACE(sigabbrev_np(s));
    SuiteRun run(tmp_, std::string("signal_") + sigabbrev_np(s), {"--test-threads", "2", "hangs_a", "hangs_b"}, {});
    ASSERT_TRUE(run.wait_for_starts(2));
    run.signal(s);
    const int status = run.finish();
    EXPECT_TRUE(killed_by(status, s)) << describe(status) << run.err();
    expect_nothing_left(run);
  }
}

// The last line of `text`, without its line feed.
std::string last_line(const std::string& text) {
  const std::size_t end = text.size() > 0 && text.back() == '\n' ? text.size() - 1 : text.size();
  const std::size_t start = text.rfind('\n', end == 0 ? 0 : end - 1);
  return text.substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1));
}

// Waits (a minute at most) until the file at `path` holds `part`.
bool wait_for_text(const std::string& path, const std::string& part) {
  for (int waited = 0; waited < kHangGuardMs; waited += 10) {
    if (read_file(path).find(part) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Before the runners are ended, a run stopped by SIGTERM says where it
// stopped, whatever its format: which signal, after how long, the running
// tests with their times and the counts on standard error; the interrupted
// event ends the JSON file, and the JSON stream under --format json; the
// JUnit file holds the running tests as errors.
TEST_F(Ending, ASignalSaysWhereTheRunStoppedInEveryFormat) {
  const std::string interrupted =
      R"({ "type": "suite", "event": "interrupted", "signal": 15, "running": ["hangs_a", "hangs_b"], )"
      R"("passed": 0, "failed": 1, "ignored": 0, "measured": 0, "filtered_out": 7, "exec_time": )";
  const std::regex said(
      R"(\ninterrupted by signal 15 \(SIGTERM\) after \d+\.\d\ds; finished 1 of 3: 0 passed; 1 failed; 0 ignored; )"
      R"(0 measured\nstill running: hangs_a for \d+\.\d\ds, hangs_b for \d+\.\d\ds\n$)");
  for (const char* format : {"pretty", "terse", "json", "junit"}) {
    SCOPED_TRACE(format);
    const std::string json = tmp_.file(std::string(format) + ".json");
    const std::string junit = tmp_.file(std::string(format) + ".xml");
    const std::string trace = tmp_.file(std::string(format) + ".trace.json");
    SuiteRun run(tmp_, std::string("where_") + format,
                 {"-Z", "unstable-options", "--format", format, "--test-threads", "3", "fails_once_others_started",
                  "hangs_a", "hangs_b"},
                 {{"GROUP_WAIT_FOR", "3"},
                  {"QEL_TEST_EXPERIMENTAL", "1"},
                  {"QEL_TEST_REPORT", "json:" + json + ",junit:" + junit + ",trace:" + trace}});
    ASSERT_TRUE(wait_for_text(json, R"("name": "fails_once_others_started", "event": "failed")"));
    run.signal(SIGTERM);
    const int status = run.finish();
    EXPECT_TRUE(killed_by(status, SIGTERM)) << describe(status) << run.err();
    EXPECT_TRUE(std::regex_search(run.err(), said)) << run.err();
    EXPECT_EQ(last_line(read_file(json)).rfind(interrupted, 0), 0u) << read_file(json);
    if (std::string(format) == "json") {
      EXPECT_EQ(last_line(run.out()).rfind(interrupted, 0), 0u) << run.out();
    }
    if (runner::testing_support::peer_available("jq")) {
      const auto read = runner::testing_support::run_peer("jq -c -s 'last | [.signal, .running, .failed]'", read_file(json));
      ASSERT_TRUE(read.has_value());
      EXPECT_EQ(read->output, "[15,[\"hangs_a\",\"hangs_b\"],1]\n");
    }
    const std::string document = read_file(junit);
    std::size_t errors = 0;
    for (std::size_t at = 0; (at = document.find(R"x(<error message="interrupted by signal 15 (SIGTERM)">)x", at)) !=
                             std::string::npos;
         ++at) {
      ++errors;
    }
    EXPECT_EQ(errors, 2u) << document;
    if (runner::testing_support::peer_available("xmllint")) {
      const auto read = runner::testing_support::run_peer("xmllint --xpath 'string(//testsuite/@errors)' -", document);
      ASSERT_TRUE(read.has_value());
      EXPECT_EQ(read->output, "2\n");
    }
    // The timeline: the failed test's try, the two still running cut at the
    // interrupt with their runners.
    if (runner::testing_support::peer_available("jq")) {
      EXPECT_EQ(runner::testing_support::trace_shape(trace), "whole") << read_file(trace);
      EXPECT_EQ(runner::testing_support::jq_over(
                    "[.traceEvents[] | select(.cat == \"test\" or .cat == \"runner\") | [.cat, .name, "
                    ".args.outcome // .args.ended]] | sort",
                    trace),
                "[[\"runner\",\"group_runner\",\"exit status: 1\"],"
                "[\"runner\",\"group_runner\",\"running when interrupted by signal 15 (SIGTERM)\"],"
                "[\"runner\",\"group_runner\",\"running when interrupted by signal 15 (SIGTERM)\"],"
                "[\"test\",\"fails_once_others_started\",\"failed\"],[\"test\",\"hangs_a\",\"interrupted\"],"
                "[\"test\",\"hangs_b\",\"interrupted\"]]\n")
          << read_file(trace);
      EXPECT_EQ(runner::testing_support::jq_over(
                    "[.traceEvents[] | select(.ph == \"i\") | [.name, .args.running]]", trace),
                "[[\"interrupted by signal 15 (SIGTERM)\",[\"hangs_a\",\"hangs_b\"]]]\n");
    }
    expect_nothing_left(run);
  }
}

// A runner that ends on its own may leave a child; one that hangs may have
// a grandchild that left its group. Whatever the ending, none is left.
TEST_F(Ending, EveryEndingEndsWhatTheRunnersLeftBehind) {
  const rlimit no_core{0, 0};
  ASSERT_EQ(::setrlimit(RLIMIT_CORE, &no_core), 0);
  struct Path {
    const char* why;
    std::vector<std::string> args;
    Env env;
    int signal;  // 0: none; the run ends on its own
    int status;  // the exit status, without a signal
  } paths[] = {
      {"normal end", {"--test-threads", "2", "leaves_a", "leaves_b"}, {}, 0, 0},
      {"fail-fast",
       {"-Z", "unstable-options", "--fail-fast", "--test-threads", "3", "fails_once_others_started", "hangs_a",
        "hangs_b"},
       {{"GROUP_WAIT_FOR", "3"}, {"QEL_TEST_EXPERIMENTAL", "1"}},
       0,
       101},
      {"SIGTERM", {"--test-threads", "2", "hangs_a", "hangs_b"}, {}, SIGTERM, 0},
      {"SIGQUIT", {"--test-threads", "2", "hangs_a", "hangs_b"}, {}, SIGQUIT, 0},
      {"SIGXCPU", {"--test-threads", "2", "hangs_a", "hangs_b"}, {}, SIGXCPU, 0},
  };
  int n = 0;
  for (const char* escape : {"", "setsid", "setpgid", "double_fork"}) {
    for (const Path& path : paths) {
      SCOPED_TRACE(std::string(path.why) + ", grandchild escape: " + escape);
      Env env = path.env;
      env.emplace_back("GROUP_ESCAPE", escape);
      SuiteRun run(tmp_, "left" + std::to_string(n++), path.args, env);
      if (path.signal != 0) {
        ASSERT_TRUE(run.wait_for_starts(2));
        run.signal(path.signal);
      }
      const int status = run.finish();
      if (path.signal != 0) {
        EXPECT_TRUE(killed_by(status, path.signal)) << describe(status) << run.err();
      } else {
        EXPECT_TRUE(exited_with(status, path.status)) << describe(status) << run.err();
      }
      expect_nothing_left(run);
    }
  }
}

// Nothing of the suite runs to end what it started: its guard does, within
// the grace period and two seconds, even runners and grandchildren that
// ignore SIGTERM and grandchildren that left the runner's group.
TEST_F(Ending, ASuiteKilledWithSigkillLeavesNothing) {
  constexpr std::chrono::milliseconds kGrace{300};
  for (const char* escape : {"", "setsid", "double_fork"}) {
    SCOPED_TRACE(std::string("grandchild escape: ") + escape);
    SuiteRun run(tmp_, std::string("sigkill_") + escape, {"--test-threads", "2", "hangs_a", "hangs_b"},
                 {{"GROUP_ESCAPE", escape},
                  {"GROUP_IGNORE_TERM", "1"},
                  {"QEL_RUNNER_GRACE_MS", std::to_string(kGrace.count())}});
    ASSERT_TRUE(run.wait_for_starts(2));
    run.signal(SIGKILL);
    const int status = run.finish();
    EXPECT_TRUE(killed_by(status, SIGKILL)) << describe(status);
    expect_nothing_left(run, kGrace + runner::kGuardKillWait);
  }
}

// The runner holds the card lock too: a second suite's runner waits for the
// killed suite's runner to let go, not only for the suite's death.
TEST_F(Ending, TheCardLockOutlivesAKilledSuiteUntilItsRunnerEnds) {
  const std::string lock = tmp_.file("k310.lock");
  SuiteRun killed(tmp_, "killed_holder", {"hangs_a"}, {{"QEL_K310_LOCK", lock}, {"GROUP_TERM_LINGER_MS", "300"}});
  ASSERT_TRUE(killed.wait_for_starts(1));
  killed.signal(SIGKILL);
  EXPECT_TRUE(killed_by(killed.finish(), SIGKILL));
  SuiteRun next(tmp_, "next_holder", {"takes_turn_a"}, {{"QEL_K310_LOCK", lock}});
  const int status = next.finish();
  EXPECT_TRUE(exited_with(status, 0)) << describe(status) << next.out();
  const std::vector<long long> stops = killed.stops();
  const std::vector<Turn> turns = next.turns();
  ASSERT_EQ(stops.size(), 1u) << "the killed suite's runner got SIGTERM and let go";
  ASSERT_EQ(turns.size(), 1u);
  EXPECT_GE(turns[0].from, stops[0]) << "the next runner started while the killed suite's runner held the card";
  expect_nothing_left(killed);
}

// A second job that waits for the card lock says so in its heartbeat, where
// it would otherwise look like a hung card.
TEST_F(Ending, TheHeartbeatOfASuiteWaitingForTheCardLockSaysSo) {
  const std::string lock = tmp_.file("k310.lock");
  SuiteRun holder(tmp_, "lock_holder", {"hangs_a"}, {{"QEL_K310_LOCK", lock}});
  ASSERT_TRUE(holder.wait_for_starts(1));
  SuiteRun waiting(tmp_, "lock_waiter", {"--test-threads", "1", "takes_turn_a"},
                   {{"QEL_K310_LOCK", lock}, {"QEL_TEST_HEARTBEAT", "1"}});
  EXPECT_TRUE(wait_for_text(tmp_.file("lock_waiter.err"), "(waiting for the card lock)\n"));
  holder.signal(SIGTERM);
  EXPECT_TRUE(killed_by(holder.finish(), SIGTERM));
  const int status = waiting.finish();
  EXPECT_TRUE(exited_with(status, 0)) << describe(status) << waiting.err();
  EXPECT_TRUE(std::regex_search(waiting.err(), std::regex(R"(^heartbeat: 0 of 1 finished after \d+s; running: )"
                                                          R"(takes_turn_a \d+s \(waiting for the card lock\)\n)")))
      << waiting.err();
  EXPECT_NE(waiting.out().find("test takes_turn_a ... ok"), std::string::npos) << waiting.out();
  expect_nothing_left(holder);
}

TEST_F(Ending, RunnersThatIgnoreSigtermAreKilledAfterTheGracePeriod) {
  SuiteRun run(tmp_, "ignores_term", {"--test-threads", "2", "hangs_a", "hangs_b"},
               {{"GROUP_IGNORE_TERM", "1"}, {"QEL_RUNNER_GRACE_MS", "200"}});
  ASSERT_TRUE(run.wait_for_starts(2));
  run.signal(SIGTERM);
  const int status = run.finish();
  EXPECT_TRUE(killed_by(status, SIGTERM)) << describe(status) << run.err();
  expect_nothing_left(run);
}

TEST_F(Ending, ARunnerAtItsTimeLimitIsStoppedWithItsGroup) {
  struct Case {
    Env env;
    const char* verdict;
  } cases[] = {
      // Limits long enough for the runner to have recorded itself (and begun
      // to ignore SIGTERM) even on a busy machine.
      {{{"QEL_RUNNER_TIMEOUT", "1.0"}}, "group runner failed with no exit within 1 s, then signal: 15 (SIGTERM)"},
      {{{"QEL_RUNNER_TIMEOUT", "1.5"}, {"QEL_RUNNER_GRACE_MS", "200"}, {"GROUP_IGNORE_TERM", "1"}},
       "group runner failed with no exit within 1.5 s, then signal: 9 (SIGKILL)"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.verdict);
    SuiteRun run(tmp_, "time_limit" + std::to_string(n++), {"hangs_a"}, c.env);
    const int status = run.finish();
    EXPECT_TRUE(exited_with(status, 101)) << describe(status);
    EXPECT_NE(run.out().find(std::string("panicked at tests/hardware_e2e.cpp:2:1:\n") + c.verdict + "\n"),
              std::string::npos)
        << run.out();
    expect_nothing_left(run);
  }
}

// Runs two suites side by side with `args` and `env`; both must pass. Their
// runners' turns, in the order they began.
std::vector<Turn> turns_of_two_suites(const TempDir& tmp, const std::string& name,
                                      const std::vector<std::string>& args, const Env& env) {
  SuiteRun first(tmp, name + "_first", args, env);
  SuiteRun second(tmp, name + "_second", args, env);
  const int first_status = first.finish();
  const int second_status = second.finish();
  EXPECT_TRUE(exited_with(first_status, 0)) << describe(first_status) << first.out();
  EXPECT_TRUE(exited_with(second_status, 0)) << describe(second_status) << second.out();
  std::vector<Turn> turns = first.turns();
  const std::vector<Turn> more = second.turns();
  turns.insert(turns.end(), more.begin(), more.end());
  std::sort(turns.begin(), turns.end(), [](const Turn& a, const Turn& b) { return a.from < b.from; });
  return turns;
}

TEST_F(Ending, WithTheCardLockTheRunnersOfTwoSuitesNeverOverlap) {
  const Env env = {{"QEL_K310_LOCK", tmp_.file("k310.lock")}};
  const std::vector<std::string> args = {"--test-threads", "2", "takes_turn"};
  const std::vector<Turn> turns = turns_of_two_suites(tmp_, "lock", args, env);
  ASSERT_EQ(turns.size(), 6u);
  for (std::size_t i = 1; i < turns.size(); ++i) {
    EXPECT_GE(turns[i].from, turns[i - 1].to) << "turn " << i << " began before the one before it ended";
  }
}

// Two suites, each with a worker per card of the pool they share: never two
// runners on one card at once, and both cards at work.
TEST_F(Ending, TwoSuitesSharingAPoolNeverPutTwoRunnersOnOneCard) {
  const Env env = {{"QEL_K310_CARDS", "0,1"}, {"QEL_K310_LOCK_DIR", tmp_.file("")}};
  const std::vector<std::string> args = {"takes_turn"};
  const std::vector<Turn> turns = turns_of_two_suites(tmp_, "pool", args, env);
  ASSERT_EQ(turns.size(), 6u);
  std::map<std::string, long long> busy_until;
  for (const Turn& t : turns) {
    ASSERT_TRUE(t.card == "0" || t.card == "1") << t.card;
    EXPECT_GE(t.from, busy_until[t.card]) << "two runners on card " << t.card << " at once";
    busy_until[t.card] = t.to;
  }
  EXPECT_EQ(busy_until.size(), 2u) << "both cards at work";
}

TEST_F(Ending, ASuiteStartedWithSigchldIgnoredStillLearnsHowItsRunnersEnded) {
  SuiteRun run(tmp_, "sigchld", {"takes_turn_a"}, {}, SuiteRun::Sigchld::Ignored);
  const int status = run.finish();
  EXPECT_TRUE(exited_with(status, 0)) << describe(status) << run.out();
  EXPECT_NE(run.out().find("test takes_turn_a ... ok"), std::string::npos) << run.out();
}

}  // namespace
