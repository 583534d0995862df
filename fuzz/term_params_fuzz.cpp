// term_params_fuzz.cpp - fuzz target: a parameterised capability string with its parameters.
// Input layout: one byte n (parameter count, taken modulo 10), n 32-bit
// little-endian parameters, then the capability bytes. An expansion must stay
// within the cap, and removing its padding must not crash.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "runner/term/padding.h"
#include "runner/term/parameters.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::size_t count = data[0] % 10;
  std::size_t pos = 1;
  std::vector<std::int32_t> params;
  for (; count > 0 && size - pos >= 4; --count, pos += 4) {
    params.push_back(static_cast<std::int32_t>(
        std::uint32_t{data[pos]} | std::uint32_t{data[pos + 1]} << 8 |
        std::uint32_t{data[pos + 2]} << 16 | std::uint32_t{data[pos + 3]} << 24));
  }
  runner::ParameterVariables vars;
  auto expanded = runner::expand_parameters(
      std::string_view(reinterpret_cast<const char*>(data + pos), size - pos), params, vars);
  if (expanded) {
    // What the terminal writes: never more than the cap, padding removed.
    if (expanded.value().size() > runner::kMaxExpansionBytes) __builtin_trap();
    if (runner::strip_padding(expanded.value()).size() > expanded.value().size()) __builtin_trap();
  }
  return 0;
}
