// child_settings.cpp - reading and publishing QEL_RUNNER_TIMEOUT, QEL_RUNNER_GRACE_MS and QEL_RUNNER_OUTPUT.
#include "runner/runtime/child_settings.h"
#include <atomic>
#include <cstdint>
#include <limits>

#include "runner/runtime/failure.h"
#include "runner/runtime/utf8.h"

namespace runner {

namespace {

constexpr std::int64_t kNoLimit = 0;
constexpr std::int64_t kMaxNanos = std::numeric_limits<std::int64_t>::max();

std::atomic<std::int64_t> g_limit_ns{kNoLimit};
std::atomic<std::int64_t> g_grace_ms{kDefaultRunnerGrace.count()};
std::atomic<ChildOutput> g_output{ChildOutput::Inherit};

// A failure stop at the caller's position.
[[noreturn]] void malformed(std::string_view name, const std::string& value, std::string_view should,
                            CallerLocation where = CallerLocation::current()) {
  fail(std::string(name) + " is `" + value + "`, " + std::string(should), where);
}

bool all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Digits to a count, held at `max`.
std::int64_t held_number(std::string_view digits, std::int64_t max) {
  std::int64_t value = 0;
  for (const char c : digits) {
    const int digit = c - '0';
    if (value > (max - digit) / 10) return max;
    value = value * 10 + digit;
  }
  return value;
}

// "<digits>[.<digits>]" in nanoseconds, rounded up to whole nanoseconds and
// held at the largest count; nothing when malformed.
std::optional<std::int64_t> parse_seconds(std::string_view text) {
  const std::size_t point = text.find('.');
  const std::string_view whole = text.substr(0, point);
  const std::string_view fraction = point == std::string_view::npos ? "" : text.substr(point + 1);
  if (!all_digits(whole)) return std::nullopt;
  if (point != std::string_view::npos && !all_digits(fraction)) return std::nullopt;
  constexpr std::int64_t kMaxSeconds = kMaxNanos / 1'000'000'000;
  const std::int64_t seconds = held_number(whole, kMaxSeconds + 1);
  if (seconds > kMaxSeconds) return kMaxNanos;
  std::int64_t nanos = 0;
  std::int64_t scale = 100'000'000;
  bool beyond = false;  // a non-zero digit past the ninth
  for (std::size_t i = 0; i < fraction.size(); ++i) {
    if (i < 9) {
      nanos += (fraction[i] - '0') * scale;
      scale /= 10;
    } else if (fraction[i] != '0') {
      beyond = true;
    }
  }
  if (beyond) ++nanos;
  if (seconds > (kMaxNanos - nanos) / 1'000'000'000) return kMaxNanos;
  return seconds * 1'000'000'000 + nanos;
}

}  // namespace

ChildSettings read_child_settings(const Environment& env) {
  ChildSettings settings;
  // A value that is not UTF-8 is malformed too (shown repaired): a limit
  // must not be dropped in silence.
  if (const auto value = env.get(kRunnerTimeoutVar)) {
    const auto nanos = parse_seconds(*value);
    if (!nanos || *nanos == 0) {
      malformed(kRunnerTimeoutVar, utf8_lossy(*value), "should be a positive number of seconds.");
    }
    settings.time_limit = std::chrono::nanoseconds(*nanos);
  }
  if (const auto value = env.get(kRunnerGraceVar)) {
    if (!all_digits(*value)) {
      malformed(kRunnerGraceVar, utf8_lossy(*value), "should be a whole number of milliseconds.");
    }
    settings.grace = std::chrono::milliseconds(held_number(*value, kMaxNanos / 1'000'000));
  }
  if (const auto value = env.get(kRunnerOutputVar)) {
    if (*value == "inherit") {
      settings.output = ChildOutput::Inherit;
    } else if (*value == "stderr") {
      settings.output = ChildOutput::Stderr;
    } else if (*value == "capture") {
      settings.output = ChildOutput::Capture;
    } else {
      malformed(kRunnerOutputVar, utf8_lossy(*value), "should be `inherit`, `stderr` or `capture`.");
    }
  }
  return settings;
}

ChildOutput child_output_routing(ChildOutput requested, bool machine_report, bool capture) {
  if (!capture) requested = ChildOutput::Inherit;
  if (requested == ChildOutput::Capture) return ChildOutput::Capture;
  if (requested == ChildOutput::Stderr || machine_report) return ChildOutput::Stderr;
  return ChildOutput::Inherit;
}

void publish_child_settings(const ChildSettings& settings) {
  g_limit_ns.store(settings.time_limit ? settings.time_limit->count() : kNoLimit);
  g_grace_ms.store(settings.grace.count());
  g_output.store(settings.output);
}

ChildSettings child_settings() {
  ChildSettings settings;
  if (const std::int64_t limit = g_limit_ns.load(); limit != kNoLimit) {
    settings.time_limit = std::chrono::nanoseconds(limit);
  }
  settings.grace = std::chrono::milliseconds(g_grace_ms.load());
  settings.output = g_output.load();
  return settings;
}

std::string seconds_text(std::chrono::nanoseconds duration) {
  const std::int64_t nanos = duration.count();
  std::string text = std::to_string(nanos / 1'000'000'000);
  std::int64_t fraction = nanos % 1'000'000'000;
  if (fraction == 0) return text;
  std::string digits = std::to_string(fraction);
  digits.insert(0, 9 - digits.size(), '0');
  digits.erase(digits.find_last_not_of('0') + 1);
  return text + "." + digits;
}

}  // namespace runner
