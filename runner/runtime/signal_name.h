// signal_name.h - the names of the classic signals, as texts about how a
// process ended print them.
#pragma once

#include <string_view>

namespace runner {

/// "SIGHUP" for 1 up to "SIGSYS" for 31, as Linux names them (29 is
/// "SIGIO"); empty for every other number (the real-time signals among them).
std::string_view signal_name(int signal);

}  // namespace runner
