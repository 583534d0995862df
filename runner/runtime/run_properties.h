// run_properties.h - what names a run in its reports: name and value pairs
// that tie its results to the machine and the software they came from.
//
// The runner's own (the host, the kernel, the shard, the settings in effect)
// are gathered above this level; the suite's own (its revision, its runner
// programs and their digests, its card pool) come from the function the
// suite sets here, which the runtime never calls on its own: a report that
// names the run asks for them once, when the run starts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace runner {

struct RunProperty {
  std::string name;
  std::string value;
  friend bool operator==(const RunProperty&, const RunProperty&) = default;
};
using RunProperties = std::vector<RunProperty>;

/// Makes `provider` the source of the suite's own properties (an empty one:
/// none).
void set_suite_properties(std::function<RunProperties()> provider);

/// What the suite's provider gives now; none without one.
RunProperties suite_properties();

/// The properties a pass of the run adds (each run of the report, a soak's
/// passes numbered from 1): `qel.pass` when it is numbered, and
/// `qel.shuffle_seed` when the pass is shuffled.
RunProperties pass_properties(std::optional<std::size_t> pass, std::optional<std::uint64_t> shuffle_seed);

/// This machine's name (gethostname); "localhost" when it has none.
std::string host_name();

/// The kernel's release, as `uname -r` prints it; "unknown" when uname fails.
std::string kernel_release();

}  // namespace runner
