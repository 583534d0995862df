// seconds_text.h - durations as text in seconds, in every form the runner
// writes them, and the plain decimal the machine formats write numbers in.
//
// The forms differ on purpose and are kept apart by name:
//   seconds_text        exact decimal of the nanoseconds ("2.428655432")
//   plain_seconds       shortest decimal of the duration as a 64-bit float,
//                       which may differ from the exact one ("2.4286554320000002")
//   format_seconds      fixed decimals, rounding the 64-bit float ("1.000" for 1.0005 s)
//   ms_rounded_seconds  three decimals, rounding whole nanoseconds half up
//                       ("1.001" for 1.0005 s), and 0 below zero
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace runner {

/// `value` as the shortest round-trip decimal in plain notation:
/// 0, 2, 0.5, 0.0015, 0.000000001, 12345678901234567000.
std::string plain_decimal(double value);

/// A non-negative duration in seconds as its exact plain decimal, without
/// trailing zeros: "600", "0.5", "1.25", "0.000000001",
/// "9223372036.854775807".
std::string seconds_text(std::chrono::nanoseconds duration);

/// A duration in seconds (whole seconds plus nanoseconds / 1e9, as a 64-bit
/// float), written as `plain_decimal` does: "0.5", "0.000000001", but
/// "2.4286554320000002" for 2428655432 ns and "9223372036.854776" for the
/// longest duration, where the float is not the exact value.
std::string plain_seconds(std::chrono::nanoseconds duration);

/// Seconds (whole seconds plus nanoseconds, as a 64-bit float) with exactly
/// `decimals` decimals, rounded to nearest: 250 ms with 3 decimals is "0.250".
std::string format_seconds(std::chrono::nanoseconds duration, int decimals);

/// Seconds with three decimals, always ("0.000", "12.346"): the duration
/// rounded to whole milliseconds, half up; a negative one is "0.000".
std::string ms_rounded_seconds(std::chrono::nanoseconds duration);

/// As ms_rounded_seconds, into `text`, without allocating; the length.
std::size_t ms_rounded_seconds(std::chrono::nanoseconds duration, char (&text)[32]);

}  // namespace runner
