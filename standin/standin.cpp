// standin.cpp - settings, simulated work and the rehearsal knobs.
#include "standin/standin.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <vector>

extern char** environ;

namespace standin {
namespace {

struct Knobs {
  std::optional<int> exit_code;
  std::optional<int> signal;
  bool core = false;
  std::uint64_t delay_ms = 0;
  bool hang = false;
  bool applies = true;
  std::string card;        // QEL_K310_CARD: the card the suite gave this run
  bool bad_card = false;   // QEL_STANDIN_BAD_CARD names that card
  bool first_try = false;  // QEL_STANDIN_FAIL_ONCE found no mark of this configuration
};

// The exit status of a run on the rehearsed bad card, and of a rehearsed
// first try.
constexpr int kFaultyRunStatus = 3;

Knobs knobs;

// The value as it may safely be echoed on one line: printable ASCII as is,
// everything else as \xNN.
std::string printable(std::string_view value) {
  std::string out;
  for (unsigned char c : value) {
    if (c >= 0x20 && c < 0x7f && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    }
  }
  return out;
}

[[noreturn]] void reject(std::string_view program, const char* name, std::string_view why,
                         std::string_view value) {
  const std::string line = std::string(program) + ": " + name + ": " + std::string(why) + ": \"" +
                           printable(value) + "\"\n";
  std::fputs(line.c_str(), stderr);
  std::exit(2);
}

std::optional<std::uint64_t> parse_decimal(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::optional<std::uint64_t> parse_seed(std::string_view text) {
  if (text.size() < 3 || text.size() > 18 || text.substr(0, 2) != "0x") return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text.substr(2)) {
    int digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else return std::nullopt;
    value = (value << 4) | static_cast<std::uint64_t>(digit);
  }
  return value;
}

// Signals whose default action does not end the process, and the two that
// the C library keeps for itself.
bool ends_process(int signal) {
  switch (signal) {
    case SIGCHLD: case SIGCONT: case SIGSTOP: case SIGTSTP: case SIGTTIN: case SIGTTOU:
    case SIGURG: case SIGWINCH: case 32: case 33:
      return false;
    default:
      return signal >= 1 && signal <= 64;
  }
}

// The pattern and the checksum are defined on little-endian words.
std::uint64_t little_endian(std::uint64_t word) {
  if constexpr (std::endian::native == std::endian::big) return __builtin_bswap64(word);
  return word;
}

// The name of the mark file of this run's configuration: the program and
// its inputs (every QEL_HOST_TEST_ variable and QEL_RANDOM_SEED, as given),
// hashed, so that each test of the suite and each seed of a sweep has its own.
std::string mark_name(std::string_view program) {
  std::vector<std::string_view> inputs;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text = *entry;
    if (text.starts_with("QEL_HOST_TEST_") || text.starts_with("QEL_RANDOM_SEED=")) inputs.push_back(text);
  }
  std::sort(inputs.begin(), inputs.end());
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  const auto add = [&hash](std::string_view text) {
    for (unsigned char c : text) hash = (hash ^ c) * 0x100000001b3ULL;
    hash *= 0x100000001b3ULL;  // a NUL byte ends each piece: no environment string holds one
  };
  add(program);
  for (std::string_view input : inputs) add(input);
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
  return std::string(program) + "-" + hex + ".first-try";
}

// Whether this is the first run of its configuration under
// QEL_STANDIN_FAIL_ONCE=dir: the run that creates the mark file. The creation
// is exclusive, so of several runs at once exactly one is the first.
bool claims_first_try(std::string_view program, const char* dir) {
  struct stat info {};
  if (*dir == '\0' || ::stat(dir, &info) != 0 || !S_ISDIR(info.st_mode)) {
    reject(program, "QEL_STANDIN_FAIL_ONCE", "not an existing directory", dir);
  }
  const std::string path = std::string(dir) + "/" + mark_name(program);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd >= 0) {
    ::close(fd);
    return true;
  }
  if (errno == EEXIST) return false;
  reject(program, "QEL_STANDIN_FAIL_ONCE",
         std::string("cannot create a mark file there (") + std::strerror(errno) + ")", dir);
}

void sleep_ms(std::uint64_t ms) {
  timespec left{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  while (nanosleep(&left, &left) != 0) {
  }
}

}  // namespace

std::uint64_t decimal_setting(std::string_view program, const char* name, std::uint64_t fallback,
                              std::uint64_t min, std::uint64_t max) {
  const char* raw = std::getenv(name);
  if (raw == nullptr) return fallback;
  const std::optional<std::uint64_t> value = parse_decimal(raw);
  if (!value) reject(program, name, "not a decimal number", raw);
  if (*value < min || *value > max) {
    reject(program, name,
           "out of range " + std::to_string(min) + " to " + std::to_string(max), raw);
  }
  return *value;
}

bool flag_setting(std::string_view program, const char* name) {
  return decimal_setting(program, name, 0, 0, 1) == 1;
}

std::uint64_t seed_setting(std::string_view program, const char* name, std::uint64_t fallback) {
  const char* raw = std::getenv(name);
  if (raw == nullptr) return fallback;
  const std::optional<std::uint64_t> value = parse_seed(raw);
  if (!value) reject(program, name, "not a seed of the form 0x and 1 to 16 hex digits", raw);
  return *value;
}

std::uint64_t next_random(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// Both work a machine word at a time: a byte at a time, the simulated work
// took longer than starting the process.
void fill_pattern(std::span<std::uint8_t> bytes, std::uint64_t seed) {
  std::uint64_t state = seed;
  std::size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    const std::uint64_t word = little_endian(next_random(state));
    std::memcpy(bytes.data() + i, &word, 8);
  }
  if (i < bytes.size()) {
    const std::uint64_t word = next_random(state);
    for (std::size_t k = 0; i + k < bytes.size(); ++k) bytes[i + k] = static_cast<std::uint8_t>(word >> (8 * k));
  }
}

std::uint64_t checksum(std::span<const std::uint8_t> bytes) {
  constexpr std::uint64_t kPrime = 0x100000001b3ULL;
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  std::size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes.data() + i, 8);
    hash = (hash ^ little_endian(word)) * kPrime;
  }
  for (; i < bytes.size(); ++i) hash = (hash ^ bytes[i]) * kPrime;
  return hash;
}

void read_knobs(std::string_view program) {
  if (const char* raw = std::getenv("QEL_STANDIN_SIGNAL")) {
    const std::optional<std::uint64_t> value = parse_decimal(raw);
    if (!value || *value > 64 || !ends_process(static_cast<int>(*value))) {
      reject(program, "QEL_STANDIN_SIGNAL", "not a signal that ends a process", raw);
    }
    knobs.signal = static_cast<int>(*value);
  }
  if (std::getenv("QEL_STANDIN_EXIT")) {
    knobs.exit_code = static_cast<int>(decimal_setting(program, "QEL_STANDIN_EXIT", 0, 0, 255));
  }
  knobs.core = flag_setting(program, "QEL_STANDIN_CORE");
  knobs.delay_ms = decimal_setting(program, "QEL_STANDIN_DELAY_MS", 0, 0, 86'400'000);
  knobs.hang = flag_setting(program, "QEL_STANDIN_HANG");
  if (const char* card = std::getenv("QEL_K310_CARD")) knobs.card = card;
  if (const char* bad = std::getenv("QEL_STANDIN_BAD_CARD")) knobs.bad_card = !knobs.card.empty() && knobs.card == bad;
  if (std::getenv("QEL_STANDIN_ONLY_SEED")) {
    const std::uint64_t only = seed_setting(program, "QEL_STANDIN_ONLY_SEED", 0);
    const char* seed = std::getenv("QEL_RANDOM_SEED");
    const std::optional<std::uint64_t> current = seed ? parse_seed(seed) : std::nullopt;
    knobs.applies = current && *current == only;
  }
  // Last, so that a malformed knob above leaves no mark behind.
  if (const char* dir = std::getenv("QEL_STANDIN_FAIL_ONCE")) knobs.first_try = claims_first_try(program, dir);
}

namespace {

// What the knobs make of a run whose work came out intact: "ok", or what
// failure they rehearse.
std::string verdict() {
  if (knobs.bad_card) return "rehearsing failure: bad card " + printable(knobs.card);
  if (knobs.first_try) return "rehearsing failure: first try";
  if (!knobs.applies) return "ok";
  if (knobs.hang) return "rehearsing failure: hang";
  if (knobs.signal) {
    return "rehearsing failure: signal " + std::to_string(*knobs.signal) +
           (knobs.core ? " with core dump" : "");
  }
  if (knobs.exit_code.value_or(0) != 0) {
    return "rehearsing failure: exit status " + std::to_string(*knobs.exit_code);
  }
  return "ok";
}

}  // namespace

int finish(std::string_view program, std::string_view summary, bool intact) {
  const std::string on_card = knobs.card.empty() ? "" : " on card " + printable(knobs.card);
  const std::string line =
      std::string(program) + ": " + std::string(summary) + on_card + " " + (intact ? verdict() : "MISMATCH") + "\n";
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
  if (intact && (knobs.bad_card || knobs.first_try)) return kFaultyRunStatus;
  const int status = intact ? 0 : 1;
  if (!knobs.applies) return status;
  if (knobs.delay_ms > 0) sleep_ms(knobs.delay_ms);
  while (knobs.hang) pause();
  if (knobs.signal) {
    // Without the core knob no core is dumped; with it, as large a one as
    // the hard limit allows (the soft limit is often 0 by default).
    rlimit core{};
    getrlimit(RLIMIT_CORE, &core);
    core.rlim_cur = knobs.core ? core.rlim_max : 0;
    setrlimit(RLIMIT_CORE, &core);
    std::signal(*knobs.signal, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, *knobs.signal);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(*knobs.signal);
    return 2;  // not reached: the signal ends the process
  }
  return knobs.exit_code.value_or(status);
}

}  // namespace standin
