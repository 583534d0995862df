// process_table.h - a snapshot of the machine's processes from /proc, read
// without allocating and with async-signal-safe calls only, so that a
// process forked from a threaded one (the orphan guard) may read it too.
//
// What it serves: finding every descendant of a process (so that an ending
// leaves none), and every process that carries a given environment entry
// (what the suite's descendants inherit; see mark_descendants_environment).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string_view>

namespace runner {

/// One process as /proc/<pid>/stat shows it.
struct ProcessRow {
  pid_t pid = 0;
  pid_t ppid = 0;
  pid_t pgid = 0;
  /// A zombie (or dead) process: it runs no more and waits to be reaped.
  bool ended = false;
  /// Set by the callers' marking (mark / mark_descendants).
  bool marked = false;
};

/// A snapshot of up to kCapacity processes. Large (256 KiB): keep one in
/// static storage, not on a stack.
class ProcessTable {
 public:
  static constexpr std::size_t kCapacity = 16384;

  /// Reads every process /proc lists now; false when /proc cannot be read.
  /// A process that ends while the table is read may be missing.
  bool read() noexcept;

  std::size_t size() const noexcept { return size_; }
  ProcessRow& operator[](std::size_t i) noexcept { return rows_[i]; }
  const ProcessRow& operator[](std::size_t i) const noexcept { return rows_[i]; }

  /// Marks every row below a marked one (children, their children, ...).
  void mark_descendants() noexcept;

  /// The number of marked rows that still run.
  std::size_t live_marked() const noexcept;

  /// Sends `signal` to every marked row that still runs.
  void signal_marked(int signal) const noexcept;

 private:
  ProcessRow rows_[kCapacity];
  std::size_t size_ = 0;
};

/// Whether process `pid`'s environment (as it was started) holds the entry
/// `entry` ("NAME=value") whole. False when it cannot be read.
bool environment_holds(pid_t pid, std::string_view entry) noexcept;

}  // namespace runner
