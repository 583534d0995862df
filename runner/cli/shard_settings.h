// shard_settings.h - telling a build system that shards that this run did:
// the file TEST_SHARD_STATUS_FILE names (read with the other settings,
// cli/environment_settings.h).
#pragma once

#include <optional>
#include <string>

namespace runner {

/// Touches `path`, when there is one: creates it (mode 0666 before the umask)
/// or updates its modification time, leaving its contents alone. A file that
/// cannot be touched is a failure stop naming TEST_SHARD_STATUS_FILE, the
/// path and the system's error.
void touch_shard_status_file(const std::optional<std::string>& path);

}  // namespace runner
