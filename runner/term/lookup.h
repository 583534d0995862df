// lookup.h - finding and loading the description of the user's terminal.
//
// The terminal type comes from TERM; the database is searched in TERMINFO,
// then TERMINFO_DIRS (or, without it, ~/.terminfo and the fixed system
// directories). Every setting is read through an Environment.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "runner/runtime/environment.h"
#include "runner/term/description.h"
#include "runner/term/text_result.h"

namespace runner {

/// The path of the first file or directory entry named `term` in the database
/// search, or nothing. Tries {dir}/{first character}/{term}, then
/// {dir}/{hex code of the first character}/{term}, for each existing directory.
/// A type that is empty or contains "/" is never found.
std::optional<std::string> find_description_file(std::string_view term, const Environment& env);

/// The description of the terminal named by TERM. When TERM is set but its
/// description cannot be found, read or parsed, and MSYSCON is "mintty.exe",
/// the built-in description is used instead. Fails (with a text meant for
/// tests, never shown to users) when there is no usable description.
TextResult<TerminalDescription> load_terminal_description(const Environment& env);

/// The built-in description of the MSYSCON fallback: "cygwin" with 8 colours.
TerminalDescription builtin_msys_description();

}  // namespace runner
