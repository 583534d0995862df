// file_lock.h - an exclusive lock on a file, held for an object's life, so
// that processes that name the same file take turns.
#pragma once

#include <memory>
#include <string>

#include "runner/runtime/io_error.h"

namespace runner {

/// An exclusive flock on a file, held for the object's life: released when
/// it goes, even while a child that was given the descriptor lives on.
class ExclusiveFileLock {
 public:
  /// Opens `path` (created when missing, read-only, close-on-exec, so no
  /// child inherits it) and waits for the exclusive lock on it, retried after
  /// signals. The error of the open or of the lock otherwise.
  static IoResult<std::unique_ptr<ExclusiveFileLock>> take(const std::string& path);
  ~ExclusiveFileLock();
  ExclusiveFileLock(const ExclusiveFileLock&) = delete;
  ExclusiveFileLock& operator=(const ExclusiveFileLock&) = delete;

  /// The locked descriptor. A child given a copy holds the lock too, until
  /// it and all its copies are gone, or until this object releases it.
  int fd() const { return fd_; }

 private:
  explicit ExclusiveFileLock(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace runner
