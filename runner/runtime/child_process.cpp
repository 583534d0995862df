// child_process.cpp - starting a child in its own process group, waiting
// for it through its pidfd, ending its group at a time limit, reaping it.
#include "runner/runtime/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <utility>

#include "runner/runtime/trace_recorder.h"

namespace runner {
namespace {

// The signals to put back to their default disposition in the child. The
// spawn leaves an ignored signal ignored, and exec resets a caught one, so
// the child sees what this process leaves at its default there anyway;
// besides SIGPIPE, which a process that writes to pipes ignores, only the C library's own
// first real-time signals need naming: its spawn leaves them ignored unless
// this set holds them. It refuses to put them into a set, so their bits are
// set directly.
const sigset_t& signals_to_default() {
  static const sigset_t set = [] {
    sigset_t s;
    sigemptyset(&s);
    sigaddset(&s, SIGPIPE);
    constexpr int kBits = 8 * sizeof(unsigned long);
    for (int internal = __SIGRTMIN; internal < SIGRTMIN; ++internal) {
      s.__val[(internal - 1) / kBits] |= 1UL << ((internal - 1) % kBits);
    }
    return s;
  }();
  return set;
}

// Where a child finds the descriptor it shares with this process.
constexpr int kSharedFd = 3;

// Owns the spawn attributes and file actions, so every exit path destroys them.
class SpawnSetup {
 public:
  SpawnSetup() = default;
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  ~SpawnSetup() {
    if (actions_ready_) posix_spawn_file_actions_destroy(&actions_);
    if (attr_ready_) posix_spawnattr_destroy(&attr_);
  }

  // 0 on success, else the error number of the call that failed.
  // `output_fd`: the descriptor that takes both output streams (Capture);
  // `shared_fd`: one the child gets as descriptor 3 (none: -1; never 3).
  int prepare(ChildOutput routing, int output_fd, int shared_fd) {
    if (int rc = posix_spawn_file_actions_init(&actions_)) return rc;
    actions_ready_ = true;
    if (int rc = add_stream_actions(routing, output_fd)) return rc;
    if (shared_fd >= 0) {
      if (int rc = posix_spawn_file_actions_adddup2(&actions_, shared_fd, kSharedFd)) return rc;
    }
    // Descriptors the process opens are close-on-exec already; this also
    // keeps back any that a library left inheritable.
    if (int rc = posix_spawn_file_actions_addclosefrom_np(&actions_, shared_fd >= 0 ? kSharedFd + 1 : kSharedFd)) {
      return rc;
    }
    if (int rc = posix_spawnattr_init(&attr_)) return rc;
    attr_ready_ = true;
    if (int rc = posix_spawnattr_setsigdefault(&attr_, &signals_to_default())) return rc;
    // Group 0: the child leads a new group, named by its pid.
    if (int rc = posix_spawnattr_setpgroup(&attr_, 0)) return rc;
    return posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
  }

  const posix_spawn_file_actions_t* actions() const { return &actions_; }

 private:
  int add_stream_actions(ChildOutput routing, int output_fd) {
    switch (routing) {
      case ChildOutput::Inherit: return 0;
      case ChildOutput::Stderr:
        // Without a standard error the child's output has nowhere to go.
        if (::fcntl(STDERR_FILENO, F_GETFD) < 0) return posix_spawn_file_actions_addclose(&actions_, STDOUT_FILENO);
        return posix_spawn_file_actions_adddup2(&actions_, STDERR_FILENO, STDOUT_FILENO);
      case ChildOutput::Capture:
        if (int rc = posix_spawn_file_actions_adddup2(&actions_, output_fd, STDOUT_FILENO)) return rc;
        return posix_spawn_file_actions_adddup2(&actions_, output_fd, STDERR_FILENO);
    }
    return 0;
  }

 public:
  const posix_spawnattr_t* attr() const { return &attr_; }

 private:
  posix_spawn_file_actions_t actions_{};
  posix_spawnattr_t attr_{};
  bool actions_ready_ = false;
  bool attr_ready_ = false;
};

// The pipe a captured child writes into. Both ends are close-on-exec and
// above the standard descriptors, even when one of those is closed; the
// reading end does not block.
class OutputPipe {
 public:
  OutputPipe() = default;
  OutputPipe(const OutputPipe&) = delete;
  OutputPipe& operator=(const OutputPipe&) = delete;
  ~OutputPipe() {
    close_write_end();
    if (read_ >= 0) ::close(read_);
  }

  // 0 on success, else the error number.
  int open() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return errno;
    read_ = above_standard(ends[0]);
    write_ = above_standard(ends[1]);
    if (read_ < 0 || write_ < 0) return errno;
    ::fcntl(read_, F_SETFL, O_NONBLOCK);
    // A larger pipe lets a child that writes much run further between reads.
    (void)::fcntl(write_, F_SETPIPE_SZ, kPipeSize);
    return 0;
  }

  int write_end() const { return write_; }
  void close_write_end() {
    if (write_ >= 0) ::close(write_);
    write_ = -1;
  }
  // Hands the reading end over.
  int release_read_end() { return std::exchange(read_, -1); }

 private:
  static constexpr int kPipeSize = 1 << 20;

  static int above_standard(int fd) {
    if (fd > STDERR_FILENO) return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    ::close(fd);
    return moved;
  }

  int read_ = -1;
  int write_ = -1;
};

constexpr std::size_t kReadSize = 256 * 1024;
// While the child runs, at most this much is read between two looks at
// whether it ended and at the clock.
constexpr std::size_t kReadPerWake = 4 * kReadSize;
// Without a pidfd, how often a capturing wait looks whether the child ended.
constexpr int kPollWithoutPidfdMs = 100;

// Milliseconds for poll: rounded up, so a wake-up is never early.
int poll_timeout(ChildClock::duration left) {
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

}  // namespace

IoResult<std::unique_ptr<ChildProcess>> ChildProcess::start(const char* path, char* const argv[], char* const envp[],
                                                            std::unique_ptr<ChildGroup> group, ChildStreams streams,
                                                            int shared_fd) {
  OutputPipe pipe;
  if (streams.routing == ChildOutput::Capture) {
    if (int rc = pipe.open()) return IoError::os(rc);
  }
  // A copy above the place it goes to, so that the dup2 there clears its
  // close-on-exec flag (one onto itself would leave it set).
  int moved_fd = -1;
  if (shared_fd >= 0 && shared_fd <= kSharedFd) {
    moved_fd = ::fcntl(shared_fd, F_DUPFD_CLOEXEC, kSharedFd + 1);
    if (moved_fd < 0) return IoError::last_os_error();
    shared_fd = moved_fd;
  }
  struct CloseMoved {
    int fd;
    ~CloseMoved() {
      if (fd >= 0) ::close(fd);
    }
  } close_moved{moved_fd};
  SpawnSetup setup;
  if (int rc = setup.prepare(streams.routing, pipe.write_end(), shared_fd)) return IoError::os(rc);
  pid_t pid = 0;
  if (int rc = posix_spawn(&pid, path, setup.actions(), setup.attr(), argv, envp)) {
    return IoError::os(rc);
  }
  // Only the child (and what it starts) holds the writing end now.
  pipe.close_write_end();
  group->set(pid);
  std::unique_ptr<ChildProcess> process(new ChildProcess(pid, std::move(group)));
  if (streams.routing == ChildOutput::Capture) {
    process->output_fd_ = pipe.release_read_end();
    process->capture_ = std::move(streams.capture);
    process->buffer_.resize(kReadSize);
  }
  return process;
}

ChildProcess::ChildProcess(pid_t pid, std::unique_ptr<ChildGroup> group) : pid_(pid), group_(std::move(group)) {}

ChildProcess::~ChildProcess() {
  if (group_) {
    signal_group(SIGKILL);
    (void)reap();
  }
  if (pidfd_ >= 0) ::close(pidfd_);
  if (output_fd_ >= 0) ::close(output_fd_);
}

IoResult<ChildProcess::Wait> ChildProcess::wait_until(std::optional<ChildClock::time_point> deadline) {
  if (!deadline && output_fd_ < 0) {
    // Nothing to serve meanwhile: block in the kernel until the end, without
    // reaping. The exiting child wakes this thread itself.
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0) {
      if (errno != EINTR) return IoError::last_os_error();
    }
    return Wait::Ended;
  }
  // Nothing else reaps the child, so its pid stays its own until reap().
  if (pidfd_ < 0 && pidfd_error_ == 0) {
    pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    if (pidfd_ < 0) pidfd_error_ = errno;
  }
  if (pidfd_ < 0) return wait_without_pidfd(deadline);
  pollfd fds[] = {{pidfd_, POLLIN, 0}, {output_fd_, POLLIN, 0}};
  for (;;) {
    int timeout = -1;
    if (deadline) {
      const ChildClock::duration left = *deadline - ChildClock::now();
      if (left <= ChildClock::duration::zero()) return Wait::TimedOut;
      timeout = poll_timeout(left);
    }
    const int ready = ::poll(fds, output_fd_ >= 0 ? 2 : 1, timeout);
    if (ready < 0 && errno != EINTR) return IoError::last_os_error();
    if (ready <= 0) continue;
    if (fds[0].revents != 0) {
      drain_output();
      return Wait::Ended;
    }
    if (fds[1].revents != 0 && !read_output(kReadPerWake)) fds[1].fd = -1;
  }
}

// No pidfd (a kernel before 5.3): without output to serve, a wait for the end
// without reaping; with it, the pipe is polled and the child looked at now
// and then.
IoResult<ChildProcess::Wait> ChildProcess::wait_without_pidfd(std::optional<ChildClock::time_point> deadline) {
  if (deadline) return IoError::os(pidfd_error_);
  if (output_fd_ < 0) {
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0) {
      if (errno != EINTR) return IoError::last_os_error();
    }
    return Wait::Ended;
  }
  pollfd fd{output_fd_, POLLIN, 0};
  while (!ended_without_reaping()) {
    const int ready = ::poll(&fd, 1, fd.fd >= 0 ? kPollWithoutPidfdMs : 0);
    if (ready < 0 && errno != EINTR) return IoError::last_os_error();
    if (fd.fd < 0) ::usleep(kPollWithoutPidfdMs * 1000);
    if (ready > 0 && !read_output(kReadPerWake)) fd.fd = -1;
  }
  drain_output();
  return Wait::Ended;
}

bool ChildProcess::ended_without_reaping() {
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    if (errno != EINTR) return true;  // nothing left to wait for
  }
  return info.si_pid != 0;
}

bool ChildProcess::read_output(std::size_t limit) {
  while (limit > 0) {
    const ssize_t n = ::read(output_fd_, buffer_.data(), std::min(buffer_.size(), limit));
    if (n > 0) {
      capture_(std::string_view(buffer_.data(), static_cast<std::size_t>(n)));
      limit -= static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && errno == EAGAIN;
  }
  return true;
}

// What the pipe holds now: all the child wrote, once it has ended. A process
// it left behind may hold the pipe open and write on; that is not waited for.
void ChildProcess::drain_output() {
  if (output_fd_ < 0) return;
  int held = 0;
  if (::ioctl(output_fd_, FIONREAD, &held) == 0 && held > 0) (void)read_output(static_cast<std::size_t>(held));
  ::close(output_fd_);
  output_fd_ = -1;
}

void ChildProcess::signal_group(int signal) {
  if (group_) ::kill(-pid_, signal);
}

IoResult<int> ChildProcess::reap() {
  int status = 0;
  pid_t reaped;
  while ((reaped = ::waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
  }
  const int error = errno;
  group_.reset();
  if (reaped < 0) return IoError::os(error);
  return status;
}

namespace {

// Now plus `wait`, held at the clock's end.
ChildClock::time_point time_after(ChildClock::duration wait) {
  const ChildClock::time_point now = ChildClock::now();
  return wait < ChildClock::time_point::max() - now ? now + wait : ChildClock::time_point::max();
}

// Takes the child's place in the registry of live groups and starts it. A
// process that has begun to end its children starts none.
IoResult<std::unique_ptr<ChildProcess>> start_registered(const ChildProgram& program, ChildStreams streams) {
  auto group = std::make_unique<ChildGroup>();
  if (child_groups_ending()) {
    group.reset();
    wait_for_process_end();
  }
  IoResult<std::unique_ptr<ChildProcess>> started = ChildProcess::start(
      program.path, program.argv, program.envp, std::move(group), std::move(streams), program.shared_fd);
  // Begun to end while it started: the ending process may have missed it.
  if (started && child_groups_ending()) started.value()->signal_group(SIGKILL);
  return started;
}

// Waits for the child to end within `limits`; `stopped` tells whether it was
// still running at the time limit.
IoResult<ChildProcess::Wait> wait_within(ChildProcess& child, const ChildLimits& limits, bool& stopped) {
  // The limit counts from the start.
  std::optional<ChildClock::time_point> deadline;
  if (limits.time_limit) deadline = time_after(*limits.time_limit);
  IoResult<ChildProcess::Wait> waited = child.wait_until(deadline);
  if (!waited.ok() || waited.value() == ChildProcess::Wait::Ended) return waited;
  stopped = true;
  child.signal_group(SIGTERM);
  child.signal_group(SIGCONT);  // a stopped child must see it
  waited = child.wait_until(time_after(limits.grace));
  if (!waited.ok() || waited.value() == ChildProcess::Wait::Ended) return waited;
  child.signal_group(SIGKILL);
  return child.wait_until(std::nullopt);
}

std::atomic<std::size_t> g_sharing_streams{0};

// Counts a child whose output goes to this process's streams for its life.
class SharingStreams {
 public:
  explicit SharingStreams(ChildOutput routing) : counted_(routing != ChildOutput::Capture) {
    if (counted_) g_sharing_streams.fetch_add(1, std::memory_order_relaxed);
  }
  ~SharingStreams() {
    if (counted_) g_sharing_streams.fetch_sub(1, std::memory_order_relaxed);
  }
  SharingStreams(const SharingStreams&) = delete;
  SharingStreams& operator=(const SharingStreams&) = delete;

 private:
  bool counted_;
};

}  // namespace

std::size_t children_sharing_streams() { return g_sharing_streams.load(std::memory_order_relaxed); }

IoResult<ChildEnd> run_child(const ChildProgram& program, ChildStreams streams, const ChildLimits& limits) {
  const SharingStreams sharing(streams.routing);
  IoResult<std::unique_ptr<ChildProcess>> started = start_registered(program, std::move(streams));
  if (!started) return started.error();
  ChildProcess& child = *started.value();
  trace_runner_started(child.pid());
  ChildEnd end;
  const IoResult<ChildProcess::Wait> waited = wait_within(child, limits, end.stopped_at_limit);
  if (!waited) return waited.error();  // `child` kills its group as it goes
  // A stopped child's group goes with it, and so does every group once the
  // process is ending: the child is not reaped yet, so its group id is still
  // its own.
  const bool ending = child_groups_ending();
  if (end.stopped_at_limit || ending) child.signal_group(SIGKILL);
  const IoResult<int> status = child.reap();
  if (ending || child_groups_ending()) wait_for_process_end();
  reap_orphans();
  if (!status) return status.error();
  end.wait_status = status.value();
  return end;
}

}  // namespace runner
