// environment_settings.cpp - reading the runner's environment settings.
#include "runner/cli/environment_settings.h"

#include <cstdint>
#include <limits>

#include "runner/cli/durations_file.h"
#include "runner/runtime/decimal.h"
#include "runner/runtime/utf8.h"

namespace runner {
namespace {

/// A limit in milliseconds. Test durations are measured in nanoseconds, so a
/// limit beyond the largest nanosecond count (about 292 years) is held at that
/// count: no test reaches it, and comparing against it cannot overflow.
std::chrono::milliseconds to_millis(std::uint64_t value) {
  constexpr auto max = static_cast<std::uint64_t>(kLongestTimeLimit.count());
  return std::chrono::milliseconds(static_cast<std::int64_t>(value < max ? value : max));
}

// ---- shards ---------------------------------------------------------------

struct ShardVars {
  std::string_view total;
  std::string_view index;
};

// Reads one total/index pair into a Shard. The caller calls it only when at least one of the two
// variables is set, so when one is missing the other's value can be shown in the failure. Each
// check stops with a failure naming the variable and its value, so a returned Shard always has an
// index below a positive total.
Shard read_shard_pair(const Environment& env, ShardVars vars) {
  const std::optional<std::string> total = env.get(vars.total);
  const std::optional<std::string> index = env.get(vars.index);
  if (!total) fail(std::string(vars.total) + " is not set, but " + setting_is(vars.index, *index) + ".");
  if (!index) fail(std::string(vars.index) + " is not set, but " + setting_is(vars.total, *total) + ".");
  // parse_decimal takes a leading plus, and the tests read `+3` as 3. A value that gives no
  // number, or gives zero, stops as not a positive integer.
  const DecimalResult count = parse_decimal(*total);
  if (!count.value || *count.value == 0) fail_malformed_setting(vars.total, *total, "a positive integer.");
  const DecimalResult at = parse_decimal(*index);
  if (!at.value) fail_malformed_setting(vars.index, *index, "a number.");
  // The index counts from zero. With a total of 3, the indexes 0, 1 and 2 pass and 3 stops, and
  // the failure shows the total's value too.
  if (*at.value >= *count.value) {
    fail_malformed_setting(vars.index, *index,
                           "below " + std::string(vars.total) + " (`" + shown_value(*total) + "`).");
  }
  // Both numbers have passed the checks above: the count is at least 1 and the index is below it.
  return Shard{static_cast<std::size_t>(*count.value), static_cast<std::size_t>(*at.value)};
}

std::optional<Shard> shard_setting(const Environment& env) {
  // The QEL_ pair is tried before the build system's pair. As soon as either variable of a pair is
  // set, that pair alone decides. So half a QEL_ pair stops even when the build pair is complete,
  // and the build pair is then never read.
  for (const ShardVars vars :
       {ShardVars{kTotalShardsVar, kShardIndexVar}, ShardVars{kBuildTotalShardsVar, kBuildShardIndexVar}}) {
    if (env.get(vars.total) || env.get(vars.index)) return read_shard_pair(env, vars);
  }
  // Neither pair has a variable set, so there is no shard.
  return std::nullopt;
}

// ---- the runners' settings --------------------------------------------------

constexpr std::int64_t kMaxNanos = std::numeric_limits<std::int64_t>::max();

// Accepts only ASCII 0-9, and at least one of them. Signs, blanks, points and empty text all give
// false. Callers check with it before calling held_number, which does no checks of its own.
bool all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Digits to a count, held at `max`.
std::int64_t held_number(std::string_view digits, std::int64_t max) {
  // Empty digits give 0. Every caller has already checked the digits with all_digits.
  std::int64_t value = 0;
  for (const char c : digits) {
    const int digit = c - '0';
    // Stops before value * 10 + digit could exceed `max`; the bound is rearranged so the check
    // itself cannot overflow. With max 101, `999` reads 9, then 99, then 99 > (101 - 9) / 10 = 9,
    // so 101 is returned. With `101`, the last step tests 10 > 10, which is false, so 101 is
    // returned exactly.
    if (value > (max - digit) / 10) return max;
    value = value * 10 + digit;
  }
  return value;
}

// The digits of a fraction of a second in nanoseconds, rounded up.
std::int64_t fraction_nanos(std::string_view fraction) {
  std::int64_t nanos = 0;
  // The first digit weighs 10^8 ns and each later one a tenth of the one before, so the ninth
  // weighs 1 ns: `25` gives 250000000.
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
  return beyond ? nanos + 1 : nanos;
}

}  // namespace

// Splits at the first point, and both parts must be all digits. So `.5`, `5.`, `1.2.3`, signs,
// blanks and units all give nothing, and with no point the fraction is empty and adds no
// nanoseconds.
std::optional<std::int64_t> parse_seconds(std::string_view text) {
  const std::size_t point = text.find('.');
  const std::string_view whole = text.substr(0, point);
  const std::string_view fraction = point == std::string_view::npos ? "" : text.substr(point + 1);
  if (!all_digits(whole)) return std::nullopt;
  if (point != std::string_view::npos && !all_digits(fraction)) return std::nullopt;
  constexpr std::int64_t kMaxSeconds = kMaxNanos / 1'000'000'000;
  // The whole part is held at kMaxSeconds + 1 (9223372037), so a longer whole part of any length
  // lands above kMaxSeconds and returns the largest count.
  const std::int64_t seconds = held_number(whole, kMaxSeconds + 1);
  if (seconds > kMaxSeconds) return kMaxNanos;
  const std::int64_t nanos = fraction_nanos(fraction);
  // This is the overflow check for seconds * 1e9 + nanos, rearranged. For `9223372036.999999999`,
  // (kMaxNanos - 999999999) / 1e9 is 9223372035, which is below 9223372036, so the largest count
  // is returned.
  if (seconds > (kMaxNanos - nanos) / 1'000'000'000) return kMaxNanos;
  return seconds * 1'000'000'000 + nanos;
}

namespace {

ChildOutput output_setting(const std::string& value) {
  // Only exact, case-sensitive matches pass, so `Capture` or `capture ` stops.
  // fail_malformed_setting does not return, so nothing follows the last check.
  if (value == "inherit") return ChildOutput::Inherit;
  if (value == "stderr") return ChildOutput::Stderr;
  if (value == "capture") return ChildOutput::Capture;
  fail_malformed_setting(kRunnerOutputVar, value, "`inherit`, `stderr` or `capture`.");
}

// A value that is not UTF-8 is malformed too (shown repaired): a limit must
// not be dropped in silence.
std::optional<std::chrono::nanoseconds> positive_seconds_setting(const Environment& env, std::string_view name) {
  const auto value = env.get(name);
  if (!value) return std::nullopt;
  const auto nanos = parse_seconds(*value);
  // Zero is rejected after parsing. So `0.000` stops, while `0.0000000001` rounds up to 1 ns and
  // passes.
  if (!nanos || *nanos == 0) fail_malformed_setting(name, *value, "a positive number of seconds.");
  return std::chrono::nanoseconds(*nanos);
}

// Each variable that is unset keeps ChildSettings' own default. A set one that is malformed stops
// before the later ones are read.
ChildSettings child_settings_from(const Environment& env) {
  ChildSettings settings;
  settings.time_limit = positive_seconds_setting(env, kRunnerTimeoutVar);
  settings.outer_limit = positive_seconds_setting(env, kOuterTimeoutVar);
  if (const auto value = env.get(kRunnerGraceVar)) {
    // Unlike the time limits, the grace takes only whole milliseconds, and it accepts 0.
    if (!all_digits(*value)) fail_malformed_setting(kRunnerGraceVar, *value, "a whole number of milliseconds.");
    // Held at the largest millisecond count whose nanosecond count still fits in int64, which is
    // kMaxNanos / 1000000.
    settings.grace = std::chrono::milliseconds(held_number(*value, kMaxNanos / 1'000'000));
  }
  if (const auto value = env.get(kRunnerOutputVar)) settings.output = output_setting(*value);
  return settings;
}

// ---- the rest ---------------------------------------------------------------

std::size_t thread_count_setting(const std::string& value) {
  const DecimalResult count = parse_decimal(value);
  if (!count.value || *count.value == 0) fail_malformed_setting(kThreadsVar, value, "a positive integer.");
  return static_cast<std::size_t>(*count.value);
}

ReportFileRequest report_files_setting(const Environment& env) {
  ReportFileRequest request;
  if (const std::optional<std::string> value = env.get(kReportVar)) {
    std::optional<ReportFileRequest> parsed;
    // A value that is not valid UTF-8 is never parsed. It leaves `parsed` empty and stops as
    // malformed, shown escaped.
    if (is_valid_utf8(*value)) parsed = parse_report_files(*value);
    if (!parsed) {
      fail_malformed_setting(kReportVar, *value,
                             "`json:PATH`, `junit:PATH` and `trace:PATH`, separated by commas, each kind at most "
                             "once and no path for two.");
    }
    request = *parsed;
  }
  // Read whether or not QEL_TEST_REPORT is set, so a malformed limit stops even when no report is
  // asked for.
  if (const std::optional<std::string> value = env.get(kReportLogLimitVar)) {
    if (!all_digits(*value))
      fail_malformed_setting(kReportLogLimitVar, *value, "a whole number of bytes (0: no limit).");
    // Held at INT64_MAX, so an oversized digit string becomes the largest limit instead of
    // wrapping. `0` passes through as it is.
    request.log_limit = static_cast<std::size_t>(held_number(*value, std::numeric_limits<std::int64_t>::max()));
  }
  return request;
}

// ---- flaky tests and soaks ---------------------------------------------------

constexpr std::int64_t kMaxRetries = 100;
constexpr std::int64_t kMaxPasses = 1'000'000;

// Digits from `low` to `high`, or nothing (digits held at `high` + 1 fail too).
std::optional<std::size_t> whole_number_in(std::string_view text, std::int64_t low, std::int64_t high) {
  if (!all_digits(text)) return std::nullopt;
  // Holding at high + 1 makes every value that is too large, however long, fail the range check
  // below rather than wrap into it.
  const std::int64_t value = held_number(text, high + 1);
  if (value < low || value > high) return std::nullopt;
  return static_cast<std::size_t>(value);
}

RetrySettings retry_settings_from(const Environment& env) {
  RetrySettings retry;
  if (const auto value = env.get(kRetriesVar)) {
    const std::optional<std::size_t> retries = whole_number_in(*value, 0, kMaxRetries);
    if (!retries) fail_malformed_setting(kRetriesVar, *value, "a whole number from 0 to 100.");
    retry.retries = *retries;
  }
  if (const auto value = env.get(kFlakyVar)) {
    // Only the exact words pass; a trailing blank or another case stops.
    if (*value != "pass" && *value != "fail") fail_malformed_setting(kFlakyVar, *value, "`pass` or `fail`.");
    retry.flaky_fails = *value == "fail";
  }
  return retry;
}

RepeatSettings repeat_setting(const Environment& env) {
  RepeatSettings repeat;
  const std::optional<std::string> value = env.get(kRepeatVar);
  if (!value) return repeat;
  static constexpr std::string_view kUntilFail = "until-fail:";
  std::string_view count = *value;
  // The prefix is removed at most once, and what is left must be digits alone. So
  // `until-fail:until-fail:3`, `until-fail: 3` and a bare `until-fail:` all stop.
  if (count.starts_with(kUntilFail)) {
    repeat.until_fail = true;
    count.remove_prefix(kUntilFail.size());
  }
  const std::optional<std::size_t> passes = whole_number_in(count, 1, kMaxPasses);
  if (!passes) {
    // The failure shows the whole value, prefix included, not just the number part.
    fail_malformed_setting(kRepeatVar, *value,
                           "a number of passes from 1 to 1000000, or `until-fail:` and such a number.");
  }
  repeat.passes = *passes;
  return repeat;
}

// ---- progress ----------------------------------------------------------------

// A heartbeat period beyond this (some 31 years) is held at it: the clock
// adds it to the present without overflow.
constexpr std::int64_t kLongestHeartbeat = 1'000'000'000;

bool progress_setting(const Environment& env) {
  const std::optional<std::string> value = env.get(kProgressVar);
  // Unset means the status line is on. Only exactly `0` or `1` passes, so `01` stops.
  if (!value) return true;
  if (*value != "0" && *value != "1") {
    fail_malformed_setting(kProgressVar, *value, "`0` (no status line at a terminal) or `1` (the default).");
  }
  return *value == "1";
}

std::optional<std::chrono::seconds> heartbeat_setting(const Environment& env) {
  const std::optional<std::string> value = env.get(kHeartbeatVar);
  if (!value) return std::nullopt;
  // Text that is not all digits maps to 0, so one check stops both malformed values and zero. A
  // long number is held at kLongestHeartbeat.
  const std::int64_t seconds = all_digits(*value) ? held_number(*value, kLongestHeartbeat) : 0;
  if (seconds == 0) fail_malformed_setting(kHeartbeatVar, *value, "a positive whole number of seconds.");
  return std::chrono::seconds(seconds);
}

std::size_t stack_size_setting(const Environment& env) {
  // Read through get_text. Anything that gives no decimal number, or a number larger than size_t
  // holds, falls back quietly to kDefaultTestStack instead of stopping.
  const std::optional<std::string> value = env.get_text(kMinStackVar);
  const std::optional<std::uint64_t> size = value ? parse_decimal(*value).value : std::nullopt;
  if (!size || *size > std::numeric_limits<std::size_t>::max()) return kDefaultTestStack;
  return static_cast<std::size_t>(*size);
}

}  // namespace

std::string shown_value(std::string_view value) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string shown;
  // Walks one UTF-8 sequence at a time and either copies it whole or escapes it byte by byte, so a
  // multibyte character is never split.
  for (std::size_t at = 0; at < value.size();) {
    const Utf8Sequence sequence = utf8_sequence_at(value, at);
    const auto first = static_cast<unsigned char>(value[at]);
    // A valid sequence that starts with 0xC2 is two bytes long. A second byte below 0xA0 makes it
    // U+0080 to U+009F, the C1 controls.
    const bool c1 = first == 0xC2 && sequence.valid && static_cast<unsigned char>(value[at + 1]) < 0xA0;
    // A sequence is kept as it is only when it is valid and is not a C0 control (below 0x20), DEL
    // or a C1 control.
    if (sequence.valid && first >= 0x20 && first != 0x7F && !c1) {
      shown.append(value.substr(at, sequence.length));
    } else {
      // Each byte becomes \xNN, with lower-case hex taken from its high and low nibbles: ESC
      // (0x1b) becomes `\x1b`.
      for (std::size_t k = at; k < at + sequence.length; ++k) {
        const auto byte = static_cast<unsigned char>(value[k]);
        shown += "\\x";
        shown += kHex[byte >> 4];
        shown += kHex[byte & 0xF];
      }
    }
    at += sequence.length;
  }
  return shown;
}

std::string setting_is(std::string_view name, std::string_view value) {
  return std::string(name) + " is `" + shown_value(value) + "`";
}

void fail_malformed_setting(std::string_view name, std::string_view value, std::string_view expected,
                            CallerLocation where) {
  // The caller's location is passed through, so the failure points to where the setting was read.
  fail(setting_is(name, value) + ", should be " + std::string(expected), where);
}

bool switch_setting(const Environment& env, std::string_view name) {
  const auto value = env.get_text(name);
  // Any set text value except exactly `0` turns the switch on, the empty text included.
  return value && *value != "0";
}

bool present_setting(const Environment& env, std::string_view name) { return env.get_text(name).has_value(); }

TimeLimits time_limits_setting(const Environment& env, std::string_view name, TimeLimits fallback) {
  const auto value = env.get_text(name);
  if (!value) return fallback;
  // Splits at the first comma. A second comma stays in the critical part, which then stops as not
  // a number.
  const std::size_t comma = value->find(',');
  if (comma == std::string::npos) {
    fail("Duration variable " + std::string(name) + " expected to have 2 numbers separated by comma, but got " +
         shown_value(*value));
  }
  const auto number = [&](std::string_view part) {
    const DecimalResult parsed = parse_decimal(part);
    if (!parsed.value) {
      fail("Duration value in variable " + std::string(name) + " is expected to be a number, but got " +
           shown_value(part));
    }
    return *parsed.value;
  };
  const std::uint64_t warn = number(std::string_view(*value).substr(0, comma));
  const std::uint64_t critical = number(std::string_view(*value).substr(comma + 1));
  // Equal limits are accepted. For example, `500,1000` gives 500 ms to warn and 1000 ms as
  // critical.
  if (warn > critical) fail("Test execution warn time should be less or equal to the critical time");
  // The order check above compares the parsed numbers before to_millis holds them.
  return {to_millis(warn), to_millis(critical)};
}

std::optional<std::uint64_t> shuffle_seed_setting(const Environment& env) {
  const auto value = env.get_text(kShuffleSeedVar);
  if (!value) return std::nullopt;
  const DecimalResult seed = parse_decimal(*value);
  if (!seed.value) fail_malformed_setting(kShuffleSeedVar, *value, "a number.");
  return seed.value;
}

std::optional<ReportFileRequest> parse_report_files(std::string_view value) {
  ReportFileRequest request;
  // An empty value asks for no files and is not malformed.
  if (value.empty()) return request;
  while (true) {
    const std::size_t comma = value.find(',');
    const std::string_view item = value.substr(0, comma);
    const std::size_t colon = item.find(':');
    // Each item is split at its first colon, so the path may hold colons. An empty item, an item
    // with no colon, or an empty path returns nothing, and so does a trailing comma, which leaves
    // an empty last item.
    if (colon == std::string_view::npos || colon + 1 == item.size()) return std::nullopt;
    const std::string_view kind = item.substr(0, colon);
    std::optional<std::string>* path = kind == "json"    ? &request.json_path
                                       : kind == "junit" ? &request.junit_path
                                       : kind == "trace" ? &request.trace_path
                                                         : nullptr;
    // An unknown kind (kinds are lower case) or a kind already given returns nothing.
    if (path == nullptr || path->has_value()) return std::nullopt;
    *path = std::string(item.substr(colon + 1));
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  // Two kinds share a path only when both are set and equal, so two unset paths do not count.
  const auto shared = [](const std::optional<std::string>& a, const std::optional<std::string>& b) {
    return a && a == b;
  };
  if (shared(request.json_path, request.junit_path) || shared(request.json_path, request.trace_path) ||
      shared(request.junit_path, request.trace_path)) {
    return std::nullopt;
  }
  return request;
}

void read_environment_settings(const Environment& env, RunSettings& settings) {
  // Variables are read in this order, and a malformed one stops at once. When several are
  // malformed, the first one in this order is the one reported.
  settings.shard = shard_setting(env);
  if (const auto path = env.get(kDurationsVar)) settings.durations = read_durations_file(*path);
  if (const auto path = env.get(kRerunVar)) settings.rerun = read_rerun_file(*path);
  settings.shard_status_file = env.get(kShardStatusFileVar);
  settings.child = child_settings_from(env);
  settings.report_files = report_files_setting(env);
  settings.retry = retry_settings_from(env);
  settings.repeat = repeat_setting(env);
  settings.progress = progress_setting(env);
  settings.heartbeat = heartbeat_setting(env);
  // Read only for a run without --test-threads; otherwise even a malformed value is never seen.
  if (!settings.list && !settings.test_threads) {
    if (const auto value = env.get_text(kThreadsVar)) settings.environment_threads = thread_count_setting(*value);
  }
  settings.test_stack_size = stack_size_setting(env);
}

}  // namespace runner
