// progress_test.cpp - the status line of the suite at a pseudo-terminal and in tmux as a person
// sees it: drawn once the run has lasted a second, naming a running test and one waiting for a
// card, gone from the screen at the end; a run with QEL_TEST_PROGRESS=0 writes what a pipe gets.
#include <fcntl.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "blackbox/chatty_runners.h"
#include "blackbox/process.h"
#include "runner/report/peer_tool.h"
#include "runner/term/screen_test_support.h"

extern char** environ;

namespace blackbox {
namespace {

using Clock = std::chrono::steady_clock;
using Env = std::vector<std::pair<std::string, std::string>>;
using Args = std::vector<std::string>;
using runner::testing_support::screen_rows;

const std::string kSuite = QEL_SUITE_EXE;
const std::string kTerminfo = "/usr/share/terminfo:/lib/terminfo";
const Args kTwoTests = {"--ignored", "--exact", "generated_host_exchange_graph_runs_end_to_end",
                        "generated_remote_tile_d2h_runs_end_to_end"};

// A status line that names both tests, one of them waiting for the card.
const std::string kBothTestsOneWaiting =
    R"((\[0/2\] \w+ \ds \(waiting for a card\), \w+ \ds|\[0/2\] \w+ \ds, \w+ \ds \(waiting for a card\)))";

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Two tests on two workers and one card: while one runs, the other waits for
// the card. Runners sleep a while (longer than the second before the line is
// drawn), their output captured.
Env two_tests_one_card(const ChattyRunners& runners) {
  return runners.env({{"QEL_K310_CARDS", "0"},
                      {"QEL_K310_LOCK_DIR", runners.file("")},
                      {"QEL_RUNNER_OUTPUT", "capture"},
                      {"CHATTY_SLEEP_MS", "1500"},
                      {"QEL_TEST_THREADS", "2"}});
}

Args with(Args args, const Args& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// The rows a terminal shows, in sorted order: the two tests end in either order.
std::vector<std::string> sorted_rows(const std::string& bytes) {
  std::vector<std::string> rows = screen_rows(normalise(bytes));
  std::sort(rows.begin(), rows.end());
  return rows;
}

// What the suite wrote to the pseudo-terminal that is its standard output,
// each piece with the time it arrived since the start.
struct TerminalRun {
  int wait_status = 0;
  std::vector<std::pair<Clock::duration, std::string>> pieces;
  std::string err;
  std::string bytes() const {
    std::string all;
    for (const auto& piece : pieces) all += piece.second;
    return all;
  }
};

// Runs the suite with `args`, the environment as blackbox::run makes it, and
// TERM=xterm; its standard output a pseudo-terminal `columns` wide, read
// while it is written.
TerminalRun run_at_terminal(const Args& args, const Env& env, unsigned short columns) {
  const int control = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (control < 0 || ::grantpt(control) != 0 || ::unlockpt(control) != 0) throw std::runtime_error("no pty");
  const int user = ::open(::ptsname(control), O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios mode{};
  if (user < 0 || ::tcgetattr(user, &mode) != 0) throw std::runtime_error("pty");
  ::cfmakeraw(&mode);
  const winsize size{30, columns, 0, 0};
  if (::tcsetattr(user, TCSANOW, &mode) != 0 || ::ioctl(user, TIOCSWINSZ, &size) != 0) throw std::runtime_error("pty");

  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    if (!entry.starts_with("QEL_") && !entry.starts_with("TERM")) env_text.emplace_back(entry);
  }
  env_text.insert(env_text.end(), {"QEL_BACKTRACE=0", "TERM=xterm", "TERMINFO_DIRS=" + kTerminfo});
  for (const auto& [name, value] : env) env_text.push_back(name + "=" + value);
  Args argv_text = with({kSuite}, args);
  std::vector<char*> argv, envp;
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (std::string& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  const runner::testing_support::TempDir dir;
  const std::string err_path = dir.file("err");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, user, 1);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  TerminalRun run;
  const Clock::time_point started = Clock::now();
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, kSuite.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(user);
  if (spawned != 0) throw std::runtime_error("posix_spawn");
  std::thread reader([&] {
    char buf[4096];
    for (ssize_t n; (n = ::read(control, buf, sizeof buf)) != 0;) {
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;  // EIO: the other side is closed
      run.pieces.emplace_back(Clock::now() - started, std::string(buf, static_cast<std::size_t>(n)));
    }
  });
  while (::waitpid(pid, &run.wait_status, 0) < 0 && errno == EINTR) {
  }
  reader.join();
  ::close(control);
  run.err = read_file(err_path);
  return run;
}

TEST(Progress, AtATerminalTheStatusLineComesAfterASecondNamesTheTestsAndLeavesNoTrace) {
  const ChattyRunners runners;
  const Env env = two_tests_one_card(runners);
  const TerminalRun shown = run_at_terminal(kTwoTests, env, 200);
  ASSERT_TRUE(WIFEXITED(shown.wait_status) && WEXITSTATUS(shown.wait_status) == 0) << shown.err;
  const auto first_draw = std::find_if(shown.pieces.begin(), shown.pieces.end(),
                                       [](const auto& piece) { return piece.second.find("\x1b[K") != std::string::npos; });
  ASSERT_NE(first_draw, shown.pieces.end()) << shown.bytes();
  EXPECT_GE(first_draw->first, std::chrono::seconds(1)) << "drawn before the run lasted a second";
  const std::string bytes = shown.bytes();
  // Both tests, one of them waiting, either first.
  EXPECT_TRUE(std::regex_search(bytes, std::regex(kBothTestsOneWaiting + "\r"))) << bytes;
  // What stays on the screen is what a pipe gets, with colour as here.
  const Finished piped = run(kSuite, with(kTwoTests, {"--color", "always"}), env);
  ASSERT_TRUE(piped.exited_with(0));
  EXPECT_EQ(piped.out.find('\r'), std::string::npos) << "no status line into a pipe";
  EXPECT_EQ(sorted_rows(bytes), sorted_rows(piped.out)) << bytes;
  EXPECT_EQ(shown.err, piped.err);
}

TEST(Progress, AtATerminalWithTheStatusLineOffTheReportIsWhatAPipeGets) {
  const ChattyRunners runners;
  const Args args = {"--ignored", "--test-threads", "1", "--exact", "generated_host_exchange_graph_runs_end_to_end",
                     "generated_remote_tile_d2h_runs_end_to_end"};
  const Env env = runners.env({{"QEL_RUNNER_OUTPUT", "capture"}, {"CHATTY_SLEEP_MS", "700"}});
  Env off = env;
  off.emplace_back("QEL_TEST_PROGRESS", "0");
  const TerminalRun shown = run_at_terminal(args, off, 120);
  ASSERT_TRUE(WIFEXITED(shown.wait_status) && WEXITSTATUS(shown.wait_status) == 0) << shown.err;
  const Finished piped = run(kSuite, with(args, {"--color", "always"}), env);
  ASSERT_TRUE(piped.exited_with(0));
  EXPECT_EQ(normalise(shown.bytes()), normalise(piped.out));
}

// The screen in tmux, as a person at the bench sees it: the status line while
// a test waits for the card, and at the end only the report. Wide enough for
// the line to name both tests.
TEST(Progress, InTmuxTheStatusLineShowsWhileTestsRunAndIsGoneAtTheEnd) {
  if (!runner::testing_support::peer_available("tmux")) GTEST_SKIP() << "tmux is not installed";
  const ChattyRunners runners;
  const Env env = two_tests_one_card(runners);
  const std::string script = runners.file("run.sh");
  {
    std::ofstream out(script);
    out << "#!/bin/sh\nenv -i PATH=\"$PATH\" TERM=\"$TERM\" TERMINFO_DIRS=" << kTerminfo << " QEL_BACKTRACE=0";
    for (const auto& [name, value] : env) out << " " << name << "='" << value << "'";
    out << " '" << kSuite << "'";
    for (const std::string& arg : kTwoTests) out << " " << arg;
    out << "\necho \"exit $?\"\nsleep 600\n";
  }
  ::chmod(script.c_str(), 0755);
  const std::string tmux = "tmux -L qel_progress_" + std::to_string(::getpid()) + " -f /dev/null ";
  ASSERT_EQ(std::system((tmux + "new-session -d -x 130 -y 30 " + script).c_str()), 0);
  const auto screen = [&] {
    const auto captured = runner::testing_support::run_peer(tmux + "capture-pane -p", "");
    return captured ? captured->output : std::string();
  };
  // Hang guard: a minute for each.
  std::string while_running;
  std::string at_end;
  for (int waited = 0; waited < 60000 && while_running.empty(); waited += 20) {
    const std::string now = screen();
    if (now.find("(waiting for a card)") != std::string::npos) while_running = now;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  for (int waited = 0; waited < 60000 && at_end.empty(); waited += 50) {
    const std::string now = screen();
    if (now.find("exit ") != std::string::npos) at_end = now;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  (void)std::system((tmux + "kill-server").c_str());
  EXPECT_TRUE(std::regex_search(while_running, std::regex(kBothTestsOneWaiting + "\n"))) << while_running;
  const Finished piped = run(kSuite, kTwoTests, env);
  std::vector<std::string> expected = screen_rows(normalise(piped.out));
  expected.back() = "exit 0";
  std::vector<std::string> rows = screen_rows(normalise(at_end));
  while (!rows.empty() && rows.back().empty()) rows.pop_back();
  std::sort(rows.begin(), rows.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(rows, expected) << at_end;
}

}  // namespace
}  // namespace blackbox
