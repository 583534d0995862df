// file_lock.cpp - the exclusive flock on a file.
#include "runner/runtime/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace runner {

IoResult<std::unique_ptr<ExclusiveFileLock>> ExclusiveFileLock::take(const std::string& path) {
  // Read-only suffices for flock and lets every user who can read the file
  // share it; non-blocking so that a FIFO named by mistake cannot hang the
  // open (flock itself still waits).
  const int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
  if (fd < 0) return IoError::last_os_error();
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    const IoError error = IoError::last_os_error();
    ::close(fd);
    return error;
  }
  return std::unique_ptr<ExclusiveFileLock>(new ExclusiveFileLock(fd));
}

// Released explicitly: a process that was given a copy of the descriptor
// and outlived its parent holds the open file, not the lock.
ExclusiveFileLock::~ExclusiveFileLock() {
  (void)::flock(fd_, LOCK_UN);
  ::close(fd_);
}

}  // namespace runner
