// orphan_guard.cpp - the guard process: forked without exec, so everything
// it runs after the fork is async-signal-safe and allocates nothing.
#include "runner/runtime/orphan_guard.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "runner/runtime/process_table.h"

namespace runner {

namespace {

enum class Kind : std::int32_t { GroupStarted = 1, GroupEnded = 2, KeepWholeLines = 3 };

struct Message {
  Kind kind;
  std::int32_t pgid;
  std::int32_t grace_ms;
};

std::mutex g_start_mutex;
bool g_start_tried = false;
std::atomic<int> g_socket{-1};  // this process's end
std::atomic<pid_t> g_guard{0};
std::atomic<bool> g_keeps_files{false};

std::string g_mark_entry;

// ---- the guard's side ------------------------------------------------------

constexpr std::size_t kMaxGroups = 4096;
constexpr std::size_t kMaxFiles = 16;

// One file to keep whole: the descriptor this process writes it through
// (which holds its lock, so that no other run takes the file before the
// guard is done with it) and one to read and cut it through.
struct KeptFile {
  int locked;
  int cut;
};

struct GuardState {
  pid_t groups[kMaxGroups];
  std::size_t group_count;
  KeptFile files[kMaxFiles];
  std::size_t file_count;
  long grace_ms;
  const char* mark;  // "NAME=value", or empty
  std::size_t mark_length;
  ProcessTable table;
};

GuardState g_state;  // the guard's own copy after the fork

void sleep_ms(long ms) {
  timespec span{ms / 1000, (ms % 1000) * 1000000L};
  while (::nanosleep(&span, &span) != 0 && errno == EINTR) {
  }
}

long now_ms() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000L + now.tv_nsec / 1000000L;
}

void add_group(pid_t pgid) {
  if (g_state.group_count < kMaxGroups) g_state.groups[g_state.group_count++] = pgid;
}

void remove_group(pid_t pgid) {
  for (std::size_t i = 0; i < g_state.group_count; ++i) {
    if (g_state.groups[i] == pgid) {
      g_state.groups[i] = g_state.groups[--g_state.group_count];
      return;
    }
  }
}

bool in_groups(pid_t pgid) {
  for (std::size_t i = 0; i < g_state.group_count; ++i) {
    if (g_state.groups[i] == pgid) return true;
  }
  return false;
}

// Cuts the file back to just after its last newline (to nothing without one).
void keep_whole_lines(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return;
  off_t end = st.st_size;
  char chunk[65536];
  while (end > 0) {
    const off_t from = end > static_cast<off_t>(sizeof chunk) ? end - static_cast<off_t>(sizeof chunk) : 0;
    const ssize_t n = ::pread(fd, chunk, static_cast<std::size_t>(end - from), from);
    if (n <= 0) return;  // leave a file that cannot be read as it is
    for (ssize_t i = n; i > 0; --i) {
      if (chunk[i - 1] == '\n') {
        if (from + i != st.st_size) (void)::ftruncate(fd, from + i);
        return;
      }
    }
    end = from;
  }
  (void)::ftruncate(fd, 0);
}

// Reads the machine's processes and marks those to end: the registered
// groups' and the marked environment's processes, and their descendants.
void mark_targets() {
  ProcessTable& table = g_state.table;
  table.read();
  const pid_t self = ::getpid();
  for (std::size_t i = 0; i < table.size(); ++i) {
    ProcessRow& row = table[i];
    if (row.pid == self || row.ended) continue;
    row.marked = in_groups(row.pgid) ||
                 (g_state.mark_length > 0 && environment_holds(row.pid, {g_state.mark, g_state.mark_length}));
  }
  table.mark_descendants();
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (table[i].pid == self) table[i].marked = false;
  }
}

[[noreturn]] void end_what_was_left() {
  for (std::size_t i = 0; i < g_state.file_count; ++i) keep_whole_lines(g_state.files[i].cut);
  mark_targets();
  g_state.table.signal_marked(SIGTERM);
  g_state.table.signal_marked(SIGCONT);
  const long grace_end = now_ms() + g_state.grace_ms;
  while (g_state.table.live_marked() > 0 && now_ms() < grace_end) {
    sleep_ms(20);
    mark_targets();
  }
  const long kill_end = now_ms() + std::chrono::milliseconds(kGuardKillWait).count();
  while (g_state.table.live_marked() > 0 && now_ms() < kill_end) {
    g_state.table.signal_marked(SIGKILL);
    sleep_ms(10);
    mark_targets();
  }
  ::_exit(0);
}

void take_message(const Message& message, const int (&passed)[2]) {
  switch (message.kind) {
    case Kind::GroupStarted:
      add_group(message.pgid);
      g_state.grace_ms = message.grace_ms;
      return;
    case Kind::GroupEnded: remove_group(message.pgid); return;
    case Kind::KeepWholeLines:
      if (passed[0] >= 0 && passed[1] >= 0 && g_state.file_count < kMaxFiles) {
        g_state.files[g_state.file_count++] = {passed[0], passed[1]};
        return;
      }
      break;
  }
  for (const int fd : passed) {
    if (fd >= 0) ::close(fd);
  }
}

[[noreturn]] void guard_main(int sock) {
  // Out of the terminal's signals and of the caller's process group.
  (void)::setsid();
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  for (int s = 1; s < NSIG; ++s) {
    if (s != SIGKILL && s != SIGSTOP) (void)::sigaction(s, &dfl, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  // Hold nothing of the process but the socket: a pipe held here would keep
  // its reader waiting for an end.
  if (sock > 0) ::close_range(0, static_cast<unsigned>(sock) - 1, 0);
  ::close_range(static_cast<unsigned>(sock) + 1, ~0U, 0);
  for (;;) {
    Message message{};
    alignas(cmsghdr) char control[CMSG_SPACE(2 * sizeof(int))];
    iovec io{&message, sizeof message};
    msghdr header{};
    header.msg_iov = &io;
    header.msg_iovlen = 1;
    header.msg_control = control;
    header.msg_controllen = sizeof control;
    const ssize_t n = ::recvmsg(sock, &header, MSG_CMSG_CLOEXEC);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) end_what_was_left();
    int passed[2] = {-1, -1};
    for (cmsghdr* c = CMSG_FIRSTHDR(&header); c != nullptr; c = CMSG_NXTHDR(&header, c)) {
      if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
      const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
      std::memcpy(passed, CMSG_DATA(c), (count < 2 ? count : 2) * sizeof(int));
    }
    if (static_cast<std::size_t>(n) != sizeof message) message.kind = Kind{};
    take_message(message, passed);
  }
}

// ---- this process's side ---------------------------------------------------

// Sends `message`, with the descriptors `fds` (two, or none) passed on.
void send_message(const Message& message, const int* fds = nullptr) noexcept {
  const int sock = g_socket.load();
  if (sock < 0) return;
  iovec io{const_cast<Message*>(&message), sizeof message};
  msghdr header{};
  header.msg_iov = &io;
  header.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(2 * sizeof(int))] = {};
  if (fds != nullptr) {
    header.msg_control = control;
    header.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&header);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(2 * sizeof(int));
    std::memcpy(CMSG_DATA(c), fds, 2 * sizeof(int));
  }
  // A guard that is gone leaves the process without one: nothing to do.
  while (::sendmsg(sock, &header, MSG_NOSIGNAL) < 0 && errno == EINTR) {
  }
}

}  // namespace

void mark_descendants_environment() {
  timespec boot{};
  ::clock_gettime(CLOCK_BOOTTIME, &boot);
  const std::string value =
      std::to_string(::getpid()) + "-" + std::to_string(boot.tv_sec) + "." + std::to_string(boot.tv_nsec);
  if (::setenv(kDescendantsMarkVar, value.c_str(), 1) == 0) {
    g_mark_entry = std::string(kDescendantsMarkVar) + "=" + value;
  }
}

const char* descendants_mark_entry() { return g_mark_entry.c_str(); }

void start_orphan_guard() {
  std::lock_guard<std::mutex> lock(g_start_mutex);
  if (g_start_tried) return;
  g_start_tried = true;
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) return;
  // Everything the guard needs is set before the fork: it may not allocate.
  g_state.group_count = 0;
  g_state.file_count = 0;
  g_state.grace_ms = 5000;
  g_state.mark = g_mark_entry.c_str();
  g_state.mark_length = g_mark_entry.size();
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(ends[0]);
    ::close(ends[1]);
    return;
  }
  if (pid == 0) guard_main(ends[1]);
  ::close(ends[1]);
  g_socket.store(ends[0]);
  g_guard.store(pid);
}

void guard_group_started(pid_t pgid, std::chrono::milliseconds grace) noexcept {
  const auto ms = grace.count();
  send_message({Kind::GroupStarted, pgid, static_cast<std::int32_t>(ms > INT32_MAX ? INT32_MAX : ms)});
}

void guard_group_ended(pid_t pgid) noexcept { send_message({Kind::GroupEnded, pgid, 0}); }

void guard_keep_whole_lines(int fd) {
  start_orphan_guard();
  // The file opened again, readable, through the descriptor: the same file
  // even when its path now names another.
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  const int cut = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
  if (cut < 0) return;
  const int fds[2] = {fd, cut};
  send_message({Kind::KeepWholeLines, 0, 0}, fds);
  ::close(cut);
  g_keeps_files.store(true);
}

void stop_orphan_guard() noexcept {
  const pid_t guard = g_guard.exchange(0);
  if (guard <= 0) return;
  ::kill(guard, SIGKILL);
  while (::waitpid(guard, nullptr, 0) < 0 && errno == EINTR) {
  }
  const int sock = g_socket.exchange(-1);
  if (sock >= 0) ::close(sock);
}

pid_t orphan_guard_pid() noexcept { return g_guard.load(); }

bool orphan_guard_keeps_files() noexcept { return g_guard.load() > 0 && g_keeps_files.load(); }

}  // namespace runner
