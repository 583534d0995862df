// group_runner.cpp - a runner program for the tests of how runners end: it
// records itself, may start a sleeping grandchild, and ends as it is told.
//
// GROUP_RECORD names the file it appends one line to, written at once:
//   "start {pid} {process group} {grandchild pid or 0} {monotonic ns}"
// GROUP_MODE says what it does then:
//   hang        start a grandchild that sleeps for ever, then sleep for ever
//   leave       start a grandchild that sleeps for ever, then exit 0
//   fail_after  wait until the record holds GROUP_WAIT_FOR start lines, then
//               exit 1 (no grandchild: one left by a runner that ended on
//               its own is not the suite's to end)
//   turn        sleep 100 ms, append "turn {pid} {start ns} {end ns} {card}"
//               (QEL_K310_CARD, or "-"), exit 0
// GROUP_ESCAPE says how the grandchild leaves: `setsid` (a session of its
// own), `setpgid` (a group of its own), `double_fork` (its child, which calls
// setsid, sleeps on and is the one recorded, while it exits); unset: it stays
// in the runner's group.
// GROUP_IGNORE_TERM=1 makes it (and its grandchild) ignore SIGTERM.
// GROUP_TERM_LINGER_MS=N: on SIGTERM it sleeps N ms, appends
// "stop {pid} {monotonic ns}" and exits 0 (a runner letting go of the card).
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>

namespace {

long long monotonic_ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000000000LL + now.tv_nsec;
}

void append(const char* path, const std::string& line) {
  const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) _exit(91);
  if (write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) _exit(92);
  close(fd);
}

int start_lines(const char* path) {
  std::ifstream in(path);
  int count = 0;
  for (std::string line; std::getline(in, line);) count += line.rfind("start ", 0) == 0;
  return count;
}

[[noreturn]] void sleep_for_ever() {
  for (;;) pause();
}

volatile sig_atomic_t g_terminated = 0;
void on_term(int) { g_terminated = 1; }

// Starts the grandchild, which leaves as GROUP_ESCAPE says, and returns the
// pid of the process that sleeps on.
pid_t start_grandchild() {
  const char* escape_env = std::getenv("GROUP_ESCAPE");
  const std::string escape = escape_env ? escape_env : "";
  int ends[2];
  if (pipe(ends) != 0) return -1;
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    close(ends[0]);
    if (escape == "setsid") setsid();
    if (escape == "setpgid") setpgid(0, 0);
    if (escape == "double_fork") {
      const pid_t again = fork();
      if (again != 0) _exit(again < 0 ? 95 : 0);
      setsid();
    }
    const pid_t self = getpid();
    if (write(ends[1], &self, sizeof self) != sizeof self) _exit(96);
    close(ends[1]);
    sleep_for_ever();
  }
  close(ends[1]);
  pid_t sleeper = -1;
  if (read(ends[0], &sleeper, sizeof sleeper) != sizeof sleeper) sleeper = -1;
  close(ends[0]);
  if (escape == "double_fork") waitpid(child, nullptr, 0);
  return sleeper;
}

void sleep_ms(long ms) {
  timespec span{ms / 1000, (ms % 1000) * 1000000};
  while (nanosleep(&span, &span) != 0) {
  }
}

}  // namespace

int main() {
  const char* record = std::getenv("GROUP_RECORD");
  const char* mode_env = std::getenv("GROUP_MODE");
  if (record == nullptr || mode_env == nullptr) return 90;
  const std::string mode = mode_env;
  if (const char* ignore = std::getenv("GROUP_IGNORE_TERM"); ignore && std::strcmp(ignore, "1") == 0) {
    signal(SIGTERM, SIG_IGN);
  }
  const char* linger = std::getenv("GROUP_TERM_LINGER_MS");
  if (linger != nullptr) signal(SIGTERM, on_term);
  const long long started = monotonic_ns();
  pid_t grandchild = 0;
  if (mode == "hang" || mode == "leave") {
    grandchild = start_grandchild();
    if (grandchild < 0) return 93;
  }
  append(record, "start " + std::to_string(getpid()) + " " + std::to_string(getpgrp()) + " " +
                     std::to_string(grandchild) + " " + std::to_string(started) + "\n");
  if (mode == "leave") return 0;
  if (mode == "hang" && linger != nullptr) {
    while (g_terminated == 0) pause();
    sleep_ms(std::atol(linger));
    append(record, "stop " + std::to_string(getpid()) + " " + std::to_string(monotonic_ns()) + "\n");
    return 0;
  }
  if (mode == "hang") sleep_for_ever();
  if (mode == "fail_after") {
    const char* wait_for = std::getenv("GROUP_WAIT_FOR");
    const int wanted = wait_for ? std::atoi(wait_for) : 1;
    for (int waited = 0; start_lines(record) < wanted && waited < 60000; waited += 10) sleep_ms(10);
    return 1;
  }
  if (mode == "turn") {
    sleep_ms(100);
    const char* card = std::getenv("QEL_K310_CARD");
    append(record, "turn " + std::to_string(getpid()) + " " + std::to_string(started) + " " +
                       std::to_string(monotonic_ns()) + " " + (card != nullptr ? card : "-") + "\n");
    return 0;
  }
  return 94;
}
