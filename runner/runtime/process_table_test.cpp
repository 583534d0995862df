// process_table_test.cpp - the /proc snapshot: descendants found through
// their parents, and environment entries matched whole.
#include "runner/runtime/process_table.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace runner {
namespace {

// A shell that starts a sleeping child of its own, with `env` only.
class SleepingPair {
 public:
  explicit SleepingPair(std::vector<std::string> env) : env_(std::move(env)) {
    std::vector<char*> envp;
    for (std::string& e : env_) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string sh = "/bin/sh", c = "-c", script = "sleep 60 & wait";
    char* argv[] = {sh.data(), c.data(), script.data(), nullptr};
    if (posix_spawn(&pid_, "/bin/sh", nullptr, nullptr, argv, envp.data()) != 0) pid_ = -1;
  }
  ~SleepingPair() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGKILL);  // not its group: the shell and then its child
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  pid_t pid() const { return pid_; }

 private:
  std::vector<std::string> env_;
  pid_t pid_ = -1;
};

ProcessTable& table() {
  static ProcessTable t;
  return t;
}

// The rows marked below `root` once `root` is marked.
std::vector<ProcessRow> below(pid_t root) {
  ProcessTable& t = table();
  EXPECT_TRUE(t.read());
  for (std::size_t i = 0; i < t.size(); ++i) t[i].marked = t[i].pid == root;
  t.mark_descendants();
  std::vector<ProcessRow> rows;
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i].marked && t[i].pid != root) rows.push_back(t[i]);
  }
  return rows;
}

TEST(ProcessTable, FindsAChildAndItsChild) {
  const SleepingPair pair({"PAIR=1"});
  ASSERT_GT(pair.pid(), 0);
  std::vector<ProcessRow> rows;
  // The shell starts its child at once; a minute's hang guard.
  for (int waited = 0; (rows = below(pair.pid())).empty() && waited < 60000; waited += 10) ::usleep(10000);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].ppid, pair.pid());
  EXPECT_EQ(table().live_marked(), 2u) << "the shell and its child";
  // Below this process: the shell too, in this process's group.
  const std::vector<ProcessRow> mine = below(::getpid());
  const auto shell = std::find_if(mine.begin(), mine.end(), [&](const ProcessRow& r) { return r.pid == pair.pid(); });
  ASSERT_NE(shell, mine.end());
  EXPECT_EQ(shell->ppid, ::getpid());
  EXPECT_EQ(shell->pgid, ::getpgrp());
  EXPECT_FALSE(shell->ended);
  EXPECT_NE(std::find_if(mine.begin(), mine.end(), [&](const ProcessRow& r) { return r.pid == rows[0].pid; }),
            mine.end());
}

TEST(ProcessTable, MatchesAnEnvironmentEntryWhole) {
  // An entry that straddles the 4 KiB reads, after a long one.
  const std::string filler = "FILLER=" + std::string(4090, 'x');
  const SleepingPair pair({filler, "QEL_MARK=12", "OTHER=QEL_MARK=1"});
  ASSERT_GT(pair.pid(), 0);
  // The spawn returns while the kernel still sets up the new program's
  // environment: wait until it shows (a minute's hang guard).
  for (int waited = 0; !environment_holds(pair.pid(), "OTHER=QEL_MARK=1") && waited < 60000; waited += 10) {
    ::usleep(10000);
  }
  struct Case {
    const char* entry;
    bool held;
  } cases[] = {
      {"QEL_MARK=12", true}, {"QEL_MARK=1", false},  {"QEL_MARK=123", false},
      {"MARK=12", false},    {"OTHER=QEL_MARK=1", true}, {"PAIR=1", false},
  };
  for (const Case& c : cases) EXPECT_EQ(environment_holds(pair.pid(), c.entry), c.held) << c.entry;
  EXPECT_TRUE(environment_holds(pair.pid(), filler));
  EXPECT_FALSE(environment_holds(999999999, "QEL_MARK=12")) << "no such process";
}

}  // namespace
}  // namespace runner
