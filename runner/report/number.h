// number.h - durations and figures as the machine-readable reports write them.
//
// Both the JSON stream and the JUnit document write floating-point numbers in
// the shortest decimal that reads back as the same 64-bit float, in plain
// notation: never an exponent, and no fraction part for whole numbers.
#pragma once

#include <chrono>
#include <string>

namespace runner {

/// `value` as the shortest round-trip decimal in plain notation:
/// 0, 2, 0.5, 0.0015, 0.000000001, 12345678901234567000.
std::string plain_decimal(double value);

/// A duration in seconds (whole seconds plus nanoseconds / 1e9, as a 64-bit
/// float), written as `plain_decimal` does.
std::string plain_seconds(std::chrono::nanoseconds duration);

}  // namespace runner
