// term_compiled_fuzz.cpp - fuzz target: arbitrary bytes as a compiled terminal description. A
// description that parses is also used the way the reports use it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "runner/runtime/byte_sink.h"
#include "runner/term/compiled_parser.h"
#include "runner/term/terminal.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto parsed = runner::parse_compiled_description(
      std::string_view(reinterpret_cast<const char*>(data), size));
  if (!parsed) return 0;
  runner::StringSink sink;
  runner::TerminalOutput term(std::move(parsed.value()), sink);
  for (unsigned color : {1u, 2u, 3u, 6u, 9u}) (void)term.set_foreground(color);
  (void)term.reset_style();
  return 0;
}
