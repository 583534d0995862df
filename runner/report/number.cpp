// number.cpp - plain shortest round-trip decimals.
#include "runner/report/number.h"

#include <array>
#include <charconv>
#include <cstdint>

namespace runner {

std::string plain_decimal(double value) {
  // Fixed notation of the largest finite double has 309 integer digits, and
  // that of the smallest subnormal 324 fraction digits.
  std::array<char, 400> buffer{};
  auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                 std::chars_format::fixed);
  if (ec != std::errc()) return "0";  // unreachable with this buffer size
  return std::string(buffer.data(), end);
}

std::string plain_seconds(std::chrono::nanoseconds duration) {
  constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
  const std::int64_t count = duration.count();
  const double seconds = static_cast<double>(count / kNanosPerSecond) +
                         static_cast<double>(count % kNanosPerSecond) / 1e9;
  return plain_decimal(seconds);
}

}  // namespace runner
