// child_process_test.cpp - starting children in process groups of their own,
// waiting for them, their time limits and their captured output.
#include "runner/runtime/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "runner/runtime/temp_dir_test_support.h"

extern char** environ;

namespace runner {
namespace {

using testing_support::TempDir;

// A program with its arguments and this process's environment, as run_child
// takes it, valid for the object's life.
class Program {
 public:
  explicit Program(std::vector<std::string> args) : args_(std::move(args)) {
    for (std::string& arg : args_) argv_.push_back(arg.data());
    argv_.push_back(nullptr);
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  ChildProgram get() const { return {args_.front().c_str(), argv_.data(), environ}; }

 private:
  std::vector<std::string> args_;
  std::vector<char*> argv_;
};

// `script` run by /bin/sh.
Program shell(const std::string& script) { return Program({"/bin/sh", "-c", script}); }

// What the child probe recorded: each key with its values, in order.
std::map<std::string, std::vector<std::string>> read_probe(const std::string& path) {
  std::map<std::string, std::vector<std::string>> record;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    const std::size_t space = line.find(' ');
    record[line.substr(0, space)].push_back(space == std::string::npos ? "" : line.substr(space + 1));
  }
  return record;
}

// The signals this process ignores, as the kernel's SigIgn mask shows them.
std::string ignored_mask_without_sigpipe() {
  unsigned long long mask = 0;
  for (int s = 1; s <= 64; ++s) {
    struct sigaction current{};
    if (s != SIGPIPE && sigaction(s, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) mask |= 1ULL << (s - 1);
  }
  char text[17];
  snprintf(text, sizeof text, "%016llx", mask);
  return text;
}

class ChildStart : public ::testing::Test {
 protected:
  TempDir tmp_;
  std::string out_ = tmp_.file("probe.txt");

  std::map<std::string, std::vector<std::string>> run_probe() {
    const Program probe({QEL_CHILD_PROBE, out_});
    const IoResult<ChildEnd> end = run_child(probe.get(), {}, {});
    if (end.ok()) {
      EXPECT_EQ(end.value().wait_status, 0);
    } else {
      ADD_FAILURE() << end.error().debug();
    }
    return read_probe(out_);
  }
};

TEST_F(ChildStart, ChildGetsDefaultSigpipeAndNoExtraDescriptors) {
  struct sigaction ignore{}, old{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &old);
  const int leaked = open("/dev/null", O_RDONLY);  // deliberately inheritable
  ASSERT_GE(leaked, 3);
  auto record = run_probe();
  close(leaked);
  sigaction(SIGPIPE, &old, nullptr);
  EXPECT_EQ(record["sigpipe"], std::vector<std::string>{"default"});
  EXPECT_EQ(record["fd"], std::vector<std::string>{});
}

TEST_F(ChildStart, ChildLeadsItsGroupAndIgnoresOnlyWhatThisProcessIgnores) {
  // SIGPIPE goes back to its default; SIGUSR1 stays ignored; the C library's
  // internal signals, which its spawn would leave ignored, are at default.
  struct sigaction ignore{}, old_pipe{}, old_usr1{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &old_pipe);
  sigaction(SIGUSR1, &ignore, &old_usr1);
  const std::string expected = ignored_mask_without_sigpipe();
  auto record = run_probe();
  sigaction(SIGUSR1, &old_usr1, nullptr);
  sigaction(SIGPIPE, &old_pipe, nullptr);
  EXPECT_EQ(record["sigign"], std::vector<std::string>{expected});
  EXPECT_NE(expected.find_last_not_of('0'), std::string::npos) << "SIGUSR1 is in the mask";
  EXPECT_EQ(record["group"], std::vector<std::string>{"leader"});
}

TEST(ChildStartErrors, StartFailuresAreOsErrors) {
  TempDir tmp;
  const std::string plain = tmp.file("not-executable");
  { std::ofstream(plain) << "#!/bin/sh\nexit 0\n"; }
  chmod(plain.c_str(), 0644);
  struct Case {
    std::string path;
    std::string debug;
    const char* why;
  } cases[] = {
      {tmp.file("missing"), "Os { code: 2, kind: NotFound, message: \"No such file or directory\" }",
       "no such file"},
      {plain, "Os { code: 13, kind: PermissionDenied, message: \"Permission denied\" }",
       "file without execute permission"},
      {tmp.path(), "Os { code: 13, kind: PermissionDenied, message: \"Permission denied\" }",
       "a directory"},
      {plain + "/below", "Os { code: 20, kind: NotADirectory, message: \"Not a directory\" }",
       "a file used as a directory"},
  };
  for (const Case& c : cases) {
    const Program program({c.path});
    const IoResult<ChildEnd> end = run_child(program.get(), {}, {});
    ASSERT_FALSE(end.ok()) << c.why;
    EXPECT_EQ(end.error().debug(), c.debug) << c.why;
  }
}

TEST(RunChild, ReturnsTheRawStatus) {
  const struct {
    const char* script;
    int status;
  } cases[] = {{"exit 0", 0}, {"exit 3", 0x0300}, {"kill -KILL $$", SIGKILL}};
  for (const auto& c : cases) {
    const IoResult<ChildEnd> end = run_child(shell(c.script).get(), {}, {});
    ASSERT_TRUE(end.ok()) << end.error().debug();
    EXPECT_EQ(end.value().wait_status, c.status) << c.script;
    EXPECT_FALSE(end.value().stopped_at_limit) << c.script;
  }
}

void on_alarm(int) {}

// A child the runner left behind becomes this process's (a subreaper's)
// and, once ended, is reaped after the next runner: no zombie piles up.
TEST(RunChild, AnOrphanThatEndedIsReapedAfterTheNextChild) {
  const TempDir tmp;
  const std::string pid_file = tmp.file("orphan.pid");
  ASSERT_TRUE(run_child(shell("sleep 0.05 & echo $! > " + pid_file).get(), {}, {}).ok());
  std::ifstream in(pid_file);
  pid_t orphan = 0;
  ASSERT_TRUE(in >> orphan);
  // Wait (a minute's hang guard) until it ended, a zombie of this process.
  const auto zombie = [&] {
    std::ifstream stat("/proc/" + std::to_string(orphan) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    const std::size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
  };
  for (int waited = 0; !zombie() && waited < 60000; waited += 5)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(zombie()) << "the orphan did not become this process's child";
  ASSERT_TRUE(run_child(shell("exit 0").get(), {}, {}).ok());
  EXPECT_NE(::kill(orphan, 0), 0) << "the ended orphan was not reaped";
  EXPECT_EQ(errno, ESRCH);
}

TEST(RunChild, AWaitInterruptedBySignalsIsRepeated) {
  // A handler without SA_RESTART makes the waits fail with EINTR at each tick.
  struct sigaction tick{}, old{};
  tick.sa_handler = on_alarm;
  sigaction(SIGALRM, &tick, &old);
  itimerval every_5ms{{0, 5000}, {0, 5000}}, off{};
  setitimer(ITIMER_REAL, &every_5ms, nullptr);
  const IoResult<ChildEnd> end = run_child(shell("sleep 0.1").get(), {}, {});
  setitimer(ITIMER_REAL, &off, nullptr);
  sigaction(SIGALRM, &old, nullptr);
  ASSERT_TRUE(end.ok()) << end.error().debug();
  EXPECT_EQ(end.value().wait_status, 0);
}

// True once `pid` has ended (gone, or a zombie left for its new parent);
// gives up after half a minute.
bool ends(pid_t pid) {
  for (int waited_ms = 0; waited_ms < 30000; waited_ms += 10) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string pid_field, name, state;
    if (!(stat >> pid_field >> name >> state) || state == "Z") return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(RunChildLimits, AtItsLimitTheGroupGetsSigtermThenSigkill) {
  using std::chrono::milliseconds;
  const struct {
    const char* script;
    ChildLimits limits;
    int status;
    bool stopped;
    const char* why;
  } cases[] = {
      {"exec sleep 60", {milliseconds(200), milliseconds(5000)}, SIGTERM, true, "ends at SIGTERM"},
      {"exit 0", {std::chrono::seconds(600), milliseconds(5000)}, 0, false, "within its limit, as without one"},
      {"trap '' TERM; sleep 60", {milliseconds(100), milliseconds(100)}, SIGKILL, true,
       "SIGKILL after the grace period when SIGTERM is ignored"},
      {"kill -STOP $$", {milliseconds(100), milliseconds(30000)}, SIGTERM, true,
       "a stopped child is continued to see SIGTERM"},
  };
  for (const auto& c : cases) {
    const IoResult<ChildEnd> end = run_child(shell(c.script).get(), {}, c.limits);
    ASSERT_TRUE(end.ok()) << end.error().debug();
    EXPECT_EQ(end.value().wait_status, c.status) << c.why;
    EXPECT_EQ(end.value().stopped_at_limit, c.stopped) << c.why;
  }
}

TEST(RunChildLimits, AChildStoppedAtItsLimitTakesItsWholeGroupWithIt) {
  TempDir tmp;
  const std::string left_behind = tmp.file("left_behind.pid");
  // The grandchild ignores SIGTERM, so only the SIGKILL before the reap ends it.
  const IoResult<ChildEnd> end = run_child(
      shell("(trap '' TERM; exec sleep 600) & echo $! > " + left_behind + "; exec sleep 60").get(), {},
      {std::chrono::milliseconds(200), std::chrono::milliseconds(5000)});
  ASSERT_TRUE(end.ok()) << end.error().debug();
  EXPECT_EQ(end.value().wait_status, SIGTERM);
  std::ifstream pid_file(left_behind);
  pid_t grandchild = 0;
  pid_file >> grandchild;
  ASSERT_GT(grandchild, 0);
  EXPECT_TRUE(ends(grandchild));
  ::kill(grandchild, SIGKILL);  // when it failed
}

TEST(RunChildCapture, BothStreamsInArrivalOrderWithoutWaitingForWhatTheChildLeftBehind) {
  TempDir tmp;
  const std::string left_behind = tmp.file("left_behind.pid");
  // The child leaves a process behind that holds the pipe open for a minute.
  std::string captured;
  const IoResult<ChildEnd> end = run_child(
      shell("printf 'out\\n'; printf 'err\\n' >&2; printf 'progress\\rdone\\n'\n"
            "sleep 60 & echo $! > " + left_behind + "\nexit 4\n")
          .get(),
      {ChildOutput::Capture, [&captured](std::string_view bytes) { captured += bytes; }}, {});
  ASSERT_TRUE(end.ok()) << end.error().debug();
  EXPECT_EQ(end.value().wait_status, 0x0400);
  EXPECT_EQ(captured, "out\nerr\nprogress\rdone\n");
  std::ifstream pid_file(left_behind);
  pid_t sleeper = 0;
  pid_file >> sleeper;
  ASSERT_GT(sleeper, 0);
  EXPECT_EQ(::kill(sleeper, SIGKILL), 0) << "run_child returned while the pipe was still open";
}

}  // namespace
}  // namespace runner
