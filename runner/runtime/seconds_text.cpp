// seconds_text.cpp - durations as text in seconds, and plain decimals.
#include "runner/runtime/seconds_text.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>

namespace runner {

namespace {

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;

}  // namespace

std::string plain_decimal(double value) {
  // Fixed notation of the largest finite double has 309 integer digits, and
  // that of the smallest subnormal 324 fraction digits.
  std::array<char, 400> buffer{};
  auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed);
  if (ec != std::errc()) return "0";  // unreachable with this buffer size
  return std::string(buffer.data(), end);
}

std::string seconds_text(std::chrono::nanoseconds duration) {
  const std::int64_t nanos = duration.count();
  std::string text = std::to_string(nanos / kNanosPerSecond);
  std::int64_t fraction = nanos % kNanosPerSecond;
  if (fraction == 0) return text;
  std::string digits = std::to_string(fraction);
  digits.insert(0, 9 - digits.size(), '0');
  digits.erase(digits.find_last_not_of('0') + 1);
  return text + "." + digits;
}

std::string plain_seconds(std::chrono::nanoseconds duration) {
  const std::int64_t count = duration.count();
  const double seconds =
      static_cast<double>(count / kNanosPerSecond) + static_cast<double>(count % kNanosPerSecond) / 1e9;
  return plain_decimal(seconds);
}

std::string format_seconds(std::chrono::nanoseconds duration, int decimals) {
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(duration);
  const double value = static_cast<double>(secs.count()) + static_cast<double>((duration - secs).count()) / 1e9;
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
  if (ec != std::errc()) return "0";
  return std::string(buf, end);
}

std::size_t ms_rounded_seconds(std::chrono::nanoseconds duration, char (&text)[32]) {
  const auto ms = static_cast<unsigned long long>((std::max(duration.count(), std::int64_t{0}) + 500'000) / 1'000'000);
  char* end = std::to_chars(text, text + 24, ms / 1000).ptr;
  const unsigned long long fraction = ms % 1000;
  *end++ = '.';
  *end++ = static_cast<char>('0' + fraction / 100);
  *end++ = static_cast<char>('0' + fraction / 10 % 10);
  *end++ = static_cast<char>('0' + fraction % 10);
  return static_cast<std::size_t>(end - text);
}

std::string ms_rounded_seconds(std::chrono::nanoseconds duration) {
  char text[32];
  return std::string(text, ms_rounded_seconds(duration, text));
}

}  // namespace runner
