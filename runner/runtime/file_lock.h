// file_lock.h - an exclusive lock on a file, held for an object's life, so
// that processes that name the same file take turns.
#pragma once

#include <memory>
#include <string>

#include "runner/runtime/io_error.h"

namespace runner {

/// An exclusive flock on a file, held for the object's life.
class ExclusiveFileLock {
 public:
  /// Opens `path` (created when missing, read-only, close-on-exec, so no
  /// child inherits it) and waits for the exclusive lock on it, retried after
  /// signals. The error of the open or of the lock otherwise.
  static IoResult<std::unique_ptr<ExclusiveFileLock>> take(const std::string& path);
  ~ExclusiveFileLock();
  ExclusiveFileLock(const ExclusiveFileLock&) = delete;
  ExclusiveFileLock& operator=(const ExclusiveFileLock&) = delete;

 private:
  explicit ExclusiveFileLock(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace runner
