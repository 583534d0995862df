// shard_settings.cpp - touching the shard status file.
#include "runner/cli/shard_settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "runner/cli/environment_settings.h"
#include "runner/runtime/failure.h"

namespace runner {

void touch_shard_status_file(const std::optional<std::string>& path) {
  if (!path) return;
  // Non-blocking, so that a FIFO without a reader fails instead of waiting.
  const int fd = ::open(path->c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
  int error = fd < 0 ? errno : 0;
  if (fd >= 0) {
    if (::futimens(fd, nullptr) != 0) error = errno;
    ::close(fd);
  }
  if (error != 0) {
    fail("cannot touch " + std::string(kShardStatusFileVar) + " `" + shown_value(*path) + "`: " + std::strerror(error) +
         " (os error " + std::to_string(error) + ")");
  }
}

}  // namespace runner
