// process_table.cpp - reading /proc into a fixed table, without allocating.
#include "runner/runtime/process_table.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace runner {

namespace {

// The layout the kernel's getdents64 fills in.
struct DirEntry64 {
  ino64_t inode;
  off64_t offset;
  unsigned short length;
  unsigned char type;
  char name[];
};

// Writes "/proc/{pid}/{leaf}" into `out` (room for 64 bytes).
void proc_path(char* out, pid_t pid, const char* leaf) {
  char digits[16];
  int n = 0;
  unsigned long value = static_cast<unsigned long>(pid);
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0 && n < 16);
  const char prefix[] = "/proc/";
  std::size_t at = 0;
  for (const char* p = prefix; *p != '\0'; ++p) out[at++] = *p;
  while (n > 0) out[at++] = digits[--n];
  out[at++] = '/';
  for (const char* p = leaf; *p != '\0' && at < 62; ++p) out[at++] = *p;
  out[at] = '\0';
}

// A whole decimal name, or -1.
long parse_pid(const char* name) {
  long value = 0;
  if (*name == '\0') return -1;
  for (; *name != '\0'; ++name) {
    if (*name < '0' || *name > '9' || value > 100000000) return -1;
    value = value * 10 + (*name - '0');
  }
  return value;
}

// Reads a signed decimal at `p` (up to `end`), moving `p` past it and one space.
long take_number(const char*& p, const char* end) {
  bool negative = false;
  if (p < end && *p == '-') {
    negative = true;
    ++p;
  }
  long value = 0;
  while (p < end && *p >= '0' && *p <= '9') value = value * 10 + (*p++ - '0');
  if (p < end && *p == ' ') ++p;
  return negative ? -value : value;
}

// Fills `row` from /proc/{pid}/stat: "pid (comm) S ppid pgrp ...". The
// command name may hold spaces and parentheses, so the fields after it are
// found from its last ')'.
bool read_stat(pid_t pid, ProcessRow& row) {
  char path[64];
  proc_path(path, pid, "stat");
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char text[512];
  ssize_t n;
  while ((n = ::read(fd, text, sizeof text)) < 0 && errno == EINTR) {
  }
  ::close(fd);
  if (n <= 0) return false;
  const char* end = text + n;
  const char* close = nullptr;
  for (const char* p = text; p < end; ++p) {
    if (*p == ')') close = p;
  }
  if (close == nullptr || end - close < 4) return false;
  const char* p = close + 2;
  const char state = *p;
  p += 2;
  row.pid = pid;
  row.ended = state == 'Z' || state == 'X' || state == 'x';
  row.ppid = static_cast<pid_t>(take_number(p, end));
  row.pgid = static_cast<pid_t>(take_number(p, end));
  row.marked = false;
  return true;
}

}  // namespace

bool ProcessTable::read() noexcept {
  size_ = 0;
  const int dir = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return false;
  alignas(8) char buffer[8192];
  for (;;) {
    const long n = ::syscall(SYS_getdents64, dir, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (long at = 0; at < n;) {
      const auto* entry = reinterpret_cast<const DirEntry64*>(buffer + at);
      at += entry->length;
      const long pid = parse_pid(entry->name);
      if (pid <= 0 || size_ == kCapacity) continue;
      if (read_stat(static_cast<pid_t>(pid), rows_[size_])) ++size_;
    }
  }
  ::close(dir);
  return true;
}

void ProcessTable::mark_descendants() noexcept {
  // /proc lists processes in ascending pid order, so a parent is found by
  // bisection; parents may come after their children, so passes repeat until
  // one marks nothing more (as many as the tree is deep).
  bool sorted = true;
  for (std::size_t i = 1; i < size_ && sorted; ++i) sorted = rows_[i - 1].pid < rows_[i].pid;
  const auto marked_parent = [&](pid_t ppid) {
    if (!sorted) {
      for (std::size_t j = 0; j < size_; ++j) {
        if (rows_[j].pid == ppid) return rows_[j].marked;
      }
      return false;
    }
    std::size_t low = 0, high = size_;
    while (low < high) {
      const std::size_t mid = low + (high - low) / 2;
      if (rows_[mid].pid < ppid) {
        low = mid + 1;
      } else {
        high = mid;
      }
    }
    return low < size_ && rows_[low].pid == ppid && rows_[low].marked;
  };
  for (bool more = true; more;) {
    more = false;
    for (std::size_t i = 0; i < size_; ++i) {
      if (!rows_[i].marked && marked_parent(rows_[i].ppid)) {
        rows_[i].marked = true;
        more = true;
      }
    }
  }
}

std::size_t ProcessTable::live_marked() const noexcept {
  std::size_t live = 0;
  for (std::size_t i = 0; i < size_; ++i) live += rows_[i].marked && !rows_[i].ended;
  return live;
}

void ProcessTable::signal_marked(int signal) const noexcept {
  for (std::size_t i = 0; i < size_; ++i) {
    if (rows_[i].marked && !rows_[i].ended) ::kill(rows_[i].pid, signal);
  }
}

bool environment_holds(pid_t pid, std::string_view entry) noexcept {
  char path[64];
  proc_path(path, pid, "environ");
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // The entries are NUL-terminated: `at` is how far the current one matches
  // `entry`, or npos once it cannot.
  constexpr std::size_t kMismatch = static_cast<std::size_t>(-1);
  std::size_t at = 0;
  bool found = false;
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t i = 0; i < n && !found; ++i) {
      const char c = chunk[i];
      if (c == '\0') {
        found = at == entry.size();
        at = 0;
      } else if (at != kMismatch && at < entry.size() && entry[at] == c) {
        ++at;
      } else {
        at = kMismatch;
      }
    }
    if (found) break;
  }
  ::close(fd);
  return found;
}

}  // namespace runner
