// standin.h - what the three stand-in runner programs share.
//
// The stand-ins take the place of the K310 runner programs on machines
// without a card. Each reads its QEL_ inputs, does a small deterministic
// piece of simulated work, prints one summary line on standard error and
// exits 0, unless the rehearsal knobs below ask for another ending:
//   QEL_STANDIN_EXIT=<0-255>     exit with this status
//   QEL_STANDIN_SIGNAL=<n>       die by signal n (one whose default ends a process)
//   QEL_STANDIN_CORE=1           let that signal dump core (off by default)
//   QEL_STANDIN_DELAY_MS=<n>     wait n milliseconds before ending
//   QEL_STANDIN_HANG=1           never end
//   QEL_STANDIN_ONLY_SEED=<0x..> apply the knobs only when QEL_RANDOM_SEED is this seed
//   QEL_STANDIN_BAD_CARD=<id>    fail with exit status 3 when QEL_K310_CARD is this card
//   QEL_STANDIN_FAIL_ONCE=<dir>  fail with exit status 3 when <dir> holds no mark file of this
//                                configuration (the program and its inputs), creating it
// With QEL_K310_CARD set, the summary line names the card ("... on card 2 ok").
// A malformed value is rejected with one line on standard error and exit status 2.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace standin {

/// A decimal QEL_ setting in [min, max]; `fallback` when unset.
std::uint64_t decimal_setting(std::string_view program, const char* name, std::uint64_t fallback,
                              std::uint64_t min, std::uint64_t max);
/// A "0"/"1" QEL_ setting; false when unset.
bool flag_setting(std::string_view program, const char* name);
/// A seed setting: "0x" and 1 to 16 hex digits; `fallback` when unset.
std::uint64_t seed_setting(std::string_view program, const char* name, std::uint64_t fallback);

/// Fills `bytes` with a pattern derived from `seed`.
void fill_pattern(std::span<std::uint8_t> bytes, std::uint64_t seed);
/// A 64-bit checksum of `bytes`, taken a little-endian word at a time.
std::uint64_t checksum(std::span<const std::uint8_t> bytes);
/// The next value of a seeded sequence (advances `state`).
std::uint64_t next_random(std::uint64_t& state);

/// Reads and checks the rehearsal knobs; call before doing any work.
void read_knobs(std::string_view program);

/// Prints "<program>: <summary> <verdict>" on standard error, the verdict
/// being "MISMATCH" when the work did not come out `intact`, else what
/// failure the knobs rehearse ("rehearsing failure: exit status 2"), else
/// "ok"; then ends the process as the knobs say, with status 0 (or 1 when not
/// intact) unless they ask otherwise. Returns the exit status for main.
int finish(std::string_view program, std::string_view summary, bool intact);

}  // namespace standin
