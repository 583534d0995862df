// process.cpp - running a built program and collecting its output and status.
#include "blackbox/process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <thread>

extern char** environ;

namespace blackbox {

namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string temp_path(const char* what) {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir != nullptr ? dir : "/tmp") + "/qel_blackbox_" + std::to_string(::getpid()) +
         "_" + what;
}

// The posix_spawn family returns an error number instead of setting errno, so that number goes
// into the message; zero passes.
void check(int err, const char* what) {
  if (err != 0) throw std::runtime_error(std::string(what) + " failed: " + std::to_string(err));
}

/// A pseudo-terminal: the side that reads what is written (`control`) and the
/// side a child writes to (`user`), raw so that bytes pass unchanged.
struct RawTerminal {
  int control = -1;
  int user = -1;
};

// Both descriptors are close-on-exec, so a child gets the user side only through the dup2 onto
// descriptor 1; raw mode turns off translations such as newline to carriage return plus newline.
RawTerminal open_raw_terminal() {
  RawTerminal t;
  t.control = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (t.control < 0 || ::grantpt(t.control) != 0 || ::unlockpt(t.control) != 0) {
    throw std::runtime_error("no pseudo-terminal");
  }
  t.user = ::open(::ptsname(t.control), O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios mode;
  if (t.user < 0 || ::tcgetattr(t.user, &mode) != 0) throw std::runtime_error("pseudo-terminal");
  ::cfmakeraw(&mode);
  if (::tcsetattr(t.user, TCSANOW, &mode) != 0) throw std::runtime_error("raw mode");
  return t;
}

// The environment of run's children: see run.
std::vector<std::string> child_environment(const std::vector<std::pair<std::string, std::string>>& env) {
  // A variable that `env` names is left out of the rest: the child's
  // getenv would find the first of two.
  const auto given = [&env](std::string_view entry) {
    // An entry matches only the whole name before '=': with "QEL_X" in `env`, "QEL_X=1" matches
    // but "QEL_XY=1" does not, since its byte after the name is 'Y'.
    return std::any_of(env.begin(), env.end(), [entry](const auto& var) {
      return entry.size() > var.first.size() && entry.starts_with(var.first) && entry[var.first.size()] == '=';
    });
  };
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) {
    // Every QEL_ variable of this process is dropped, so a child sees only the QEL_ settings a
    // test passes.
    if (std::string_view(*e).rfind("QEL_", 0) != 0 && !given(*e)) env_text.emplace_back(*e);
  }
  // Passing "QEL_BACKTRACE=" matches a name of exactly QEL_BACKTRACE in `env`, so the default is
  // added only when the caller gives none.
  if (!given("QEL_BACKTRACE=")) env_text.emplace_back("QEL_BACKTRACE=0");
  for (const auto& [name, value] : env) env_text.push_back(name + "=" + value);
  return env_text;
}

// The texts as an array for exec, ending in a null pointer.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> array;
  // The pointers stay valid only while `texts` is neither resized nor destroyed, which is why
  // ExecArrays keeps texts and pointers together.
  for (std::string& text : texts) array.push_back(text.data());
  array.push_back(nullptr);
  return array;
}

// A child's command line and environment as exec takes them. Not copyable:
// the pointers point into the texts.
struct ExecArrays {
  // Members are built in declaration order, so argv_text and env_text exist before pointers()
  // takes their addresses; declaring argv or envp first would point into empty vectors.
  ExecArrays(const std::string& exe, const std::vector<std::string>& args,
             const std::vector<std::pair<std::string, std::string>>& env)
      : argv_text(command_line(exe, args)), env_text(child_environment(env)), argv(pointers(argv_text)),
        envp(pointers(env_text)) {}
  // A copy's pointers would still point into the original's texts.
  ExecArrays(const ExecArrays&) = delete;
  ExecArrays& operator=(const ExecArrays&) = delete;

  static std::vector<std::string> command_line(const std::string& exe, const std::vector<std::string>& args) {
    std::vector<std::string> text = {exe};
    text.insert(text.end(), args.begin(), args.end());
    return text;
  }

  std::vector<std::string> argv_text;
  std::vector<std::string> env_text;
  std::vector<char*> argv;
  std::vector<char*> envp;
};

}  // namespace

pid_t start_in_background(const std::string& exe, const std::vector<std::string>& args,
                          const std::vector<std::pair<std::string, std::string>>& env, const std::string& err_path) {
  const ExecArrays exec(exe, args, env);
  posix_spawn_file_actions_t actions;
  check(posix_spawn_file_actions_init(&actions), "file actions");
  check(posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0), "stdout");
  check(posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644),
        "stderr");
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, exe.c_str(), &actions, nullptr, exec.argv.data(), exec.envp.data());
  // The actions are destroyed before check can throw, so a failed spawn does not leak them.
  posix_spawn_file_actions_destroy(&actions);
  check(spawned, "posix_spawn");
  return pid;
}

// False for a child ended by a signal, whatever `code` is.
bool Finished::exited_with(int code) const {
  return WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == code;
}

bool Finished::killed_by(int signal) const {
  return WIFSIGNALED(wait_status) && WTERMSIG(wait_status) == signal;
}

Finished run(const std::string& exe, const std::vector<std::string>& args,
             const std::vector<std::pair<std::string, std::string>>& env, Stdout out) {
  const ExecArrays exec(exe, args, env);

  RawTerminal terminal;
  const std::string out_path = temp_path("out");
  const std::string err_path = temp_path("err");
  posix_spawn_file_actions_t actions;
  check(posix_spawn_file_actions_init(&actions), "file actions");
  int pipe_fds[2] = {-1, -1};
  switch (out) {
    case Stdout::Captured:
      check(posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(),
                                             O_WRONLY | O_CREAT | O_TRUNC, 0644), "stdout");
      break;
    case Stdout::Closed:
      check(posix_spawn_file_actions_addclose(&actions, 1), "close stdout");
      break;
    case Stdout::BrokenPipe:
      // The reading end closes at once, so the child's first write to descriptor 1 meets a pipe
      // with no reader; the dup2 clears close-on-exec on the new descriptor 1.
      if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
      ::close(pipe_fds[0]);
      check(posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1), "dup stdout");
      break;
    case Stdout::Terminal:
      terminal = open_raw_terminal();
      // Storing the user side here lets the close after posix_spawn drop the parent's copy, so
      // only the child holds it and the reader sees the end once the child's side closes.
      pipe_fds[1] = terminal.user;  // closed once the child has it
      check(posix_spawn_file_actions_adddup2(&actions, terminal.user, 1), "terminal stdout");
      break;
  }
  check(posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644), "stderr");
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, exe.c_str(), &actions, nullptr, exec.argv.data(), exec.envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // Closed before check so that a failed spawn still releases the descriptor.
  if (pipe_fds[1] != -1) ::close(pipe_fds[1]);
  check(spawned, "posix_spawn");

  Finished finished;
  // The terminal's buffer is small: read it while the child writes. The read
  // ends when the last holder of the child's side has closed it.
  std::thread reader;
  if (out == Stdout::Terminal) {
    // Waiting before reading could leave the child blocked on a full terminal buffer and wait4
    // never returning, so the thread drains it meanwhile.
    reader = std::thread([&] {
      char buf[4096];
      for (ssize_t n; (n = ::read(terminal.control, buf, sizeof buf)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;  // EIO: the other side is closed
        finished.out.append(buf, static_cast<std::size_t>(n));
      }
    });
  }
  struct rusage usage {};
  // wait4 gives the resource usage that waitpid does not; an interrupted wait is retried.
  while (::wait4(pid, &finished.wait_status, 0, &usage) < 0) {
    if (errno != EINTR) throw std::runtime_error("waitpid failed");
  }
  // On Linux ru_maxrss is counted in kilobytes.
  finished.max_rss_kib = usage.ru_maxrss;
  if (reader.joinable()) {
    reader.join();
    ::close(terminal.control);
  }
  // For Terminal the reader has already filled out; for Closed and BrokenPipe out stays empty, and
  // removing the never-created file just fails.
  if (out == Stdout::Captured) finished.out = read_file(out_path);
  finished.err = read_file(err_path);
  std::remove(out_path.c_str());
  std::remove(err_path.c_str());
  return finished;
}

std::string normalise(const std::string& text) {
  // Example: "thread 'x' (4711) panicked" becomes "thread 'x' ({tid}) panicked", and "finished in
  // 0.42s" becomes "finished in {time}s"; a time without exactly two decimals is left as it is.
  static const std::regex tid(R"(' \(\d+\) )");
  static const std::regex time(R"(finished in \d+\.\d\ds)");
  return std::regex_replace(std::regex_replace(text, tid, "' ({tid}) "), time, "finished in {time}s");
}

// A missing golden file reads as an empty string, as read_file gives for any file it cannot open.
std::string golden(const std::string& name) { return read_file(std::string(QEL_GOLDEN_DIR) + "/" + name); }

}  // namespace blackbox
