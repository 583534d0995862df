// compiled_parser.h - reading a description in the compiled terminfo format.
#pragma once

#include <string_view>

#include "runner/term/description.h"
#include "runner/term/text_result.h"

namespace runner {

/// Parses the legacy format (magic octal 432, 16-bit numbers) and the format
/// with 32-bit numbers (magic octal 1036). Reads the header, names, booleans,
/// numbers and string table; extended capabilities after the string table are
/// ignored. Fails with a text on any malformed or truncated input, including
/// string offsets that point outside the string table.
TextResult<TerminalDescription> parse_compiled_description(std::string_view bytes);

}  // namespace runner
