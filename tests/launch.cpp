// launch.cpp - starting a runner program and judging how it ended.
#include "tests/launch.h"

#include <unistd.h>

#include <cerrno>
#include <map>
#include <memory>
#include <mutex>

#include "runner/cli/environment_settings.h"
#include "runner/runtime/capture.h"
#include "runner/runtime/child_process.h"
#include "runner/runtime/child_settings.h"
#include "runner/runtime/decimal.h"
#include "runner/runtime/failure.h"
#include "runner/runtime/file_lock.h"
#include "runner/runtime/processors.h"
#include "runner/runtime/seconds_text.h"
#include "runner/runtime/signal_name.h"
#include "runner/runtime/test_activity.h"
#include "runner/runtime/test_scope.h"
#include "runner/runtime/trace_recorder.h"
#include "tests/run_properties.h"

#ifndef SUITE_BUILD_RUNNER_DIR
#error "SUITE_BUILD_RUNNER_DIR must name the directory the build puts its runners in"
#endif

extern char** environ;

namespace suite {
namespace {

std::mutex settings_mutex;
SuiteSettings settings_in_use;
std::shared_ptr<CardPool> pool_in_use;
std::string directory_override;

// More resource groups than CTest gives one test are not read.
constexpr std::uint64_t kMaxCtestGroups = 64;

// " (SIGKILL)" for the classic signals 1 to 31, nothing for the others.
std::string signal_label(int signal) {
  const std::string_view name = runner::signal_name(signal);
  if (name.empty()) return {};
  return " (" + std::string(name) + ")";
}

// Straight to the process's standard error, past any capture, so the line
// shows before the test's result, whatever the report format.
void warn_if_missing(const std::string& runner) {
  if (access(runner.c_str(), F_OK) == 0) return;
  const std::string line = "warning: no runner at " + runner + "; " + std::string(kRunnerDirVar) +
                           " names the directory that holds the runners\n";
  std::string_view rest = line;
  while (!rest.empty()) {
    const ssize_t written = ::write(STDERR_FILENO, rest.data(), rest.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;  // a warning that cannot be written is dropped
    rest.remove_prefix(static_cast<std::size_t>(written));
  }
}

// Capture goes into the calling test's captured output; a thread without
// one (no test's) leaves the streams inherited.
runner::ChildStreams runner_streams(runner::ChildOutput routing) {
  if (routing != runner::ChildOutput::Capture) return {routing, {}};
  std::shared_ptr<runner::CaptureBuffer> capture = runner::current_capture();
  if (!capture) return {};
  return {routing, [capture](std::string_view bytes) { capture->append_child_output(bytes); }};
}

}  // namespace

SuiteSettings read_suite_settings(const runner::Environment& env) {
  SuiteSettings settings{env.get(kRunnerDirVar),   env.get(kCardLockVar),        env.get(kCardsVar),
                         env.get(kCardLockDirVar), env.get(kCtestGroupCountVar), {}};
  // CTest numbers the groups from 0; a count it did not write is read as
  // far as the variables go.
  const runner::DecimalResult count =
      settings.ctest_group_count ? runner::parse_decimal(*settings.ctest_group_count) : runner::DecimalResult{};
  for (std::uint64_t i = 0; count.value && i < *count.value && i < kMaxCtestGroups; ++i) {
    const std::string group = "CTEST_RESOURCE_GROUP_" + std::to_string(i);
    settings.ctest_groups.emplace_back(env.get(group), env.get(group + "_K310"));
  }
  return settings;
}

void set_suite_settings(SuiteSettings settings) {
  runner::set_suite_properties([settings] { return run_properties(settings); });
  std::optional<std::vector<std::string>> cards = pool_cards(settings);
  std::lock_guard lock(settings_mutex);
  pool_in_use.reset();
  if (cards) {
    runner::set_default_worker_count(cards->size());
    pool_in_use = std::make_shared<CardPool>(std::move(*cards),
                                             settings.card_lock_dir.value_or(std::string(kDefaultCardLockDir)));
  }
  settings_in_use = std::move(settings);
}

SuiteSettings suite_settings() {
  std::lock_guard lock(settings_mutex);
  return settings_in_use;
}

std::string runner_directory() {
  std::string directory = SUITE_BUILD_RUNNER_DIR;
  {
    std::lock_guard lock(settings_mutex);
    if (settings_in_use.runner_dir && !settings_in_use.runner_dir->empty()) directory = *settings_in_use.runner_dir;
    if (!directory_override.empty()) directory = directory_override;
  }
  while (directory.size() > 1 && directory.back() == '/') directory.pop_back();
  return directory;
}

void check_suite_settings(const SuiteSettings& settings) {
  // A relative lock would be a different file for jobs started in different
  // directories, which then would not take turns on the card.
  for (const auto& [name, value] :
       {std::pair{kRunnerDirVar, &settings.runner_dir}, std::pair{kCardLockVar, &settings.card_lock},
        std::pair{kCardLockDirVar, &settings.card_lock_dir}}) {
    if (*value && !(*value)->starts_with('/')) runner::fail_malformed_setting(name, **value, "an absolute path.");
  }
  (void)pool_cards(settings);
}

namespace {

// The card of CTest's allocation "id:{id},slots:{n}" (the first, when it
// lists several separated by ';').
std::string ctest_card(std::string_view name, std::string_view allocation) {
  allocation = allocation.substr(0, allocation.find(';'));
  const std::size_t comma = allocation.find(',');
  const std::string_view id = allocation.substr(0, comma);
  if (!id.starts_with("id:") || comma == std::string_view::npos ||
      !allocation.substr(comma + 1).starts_with("slots:") || !valid_card_id(id.substr(3))) {
    runner::fail_malformed_setting(name, allocation,
                                   "`id:{card},slots:{count}`, as CTest allocates a `k310` resource.");
  }
  return std::string(id.substr(3));
}

}  // namespace

std::optional<std::vector<std::string>> pool_cards(const SuiteSettings& settings) {
  std::optional<std::vector<std::string>> cards;
  if (settings.ctest_group_count && !runner::parse_decimal(*settings.ctest_group_count).value) {
    runner::fail_malformed_setting(kCtestGroupCountVar, *settings.ctest_group_count, "a number.");
  }
  for (std::size_t i = 0; i < settings.ctest_groups.size() && !cards; ++i) {
    const auto& [types, allocation] = settings.ctest_groups[i];
    if (!types || !allocation || types->find("k310") == std::string::npos) continue;
    cards = std::vector<std::string>{ctest_card("CTEST_RESOURCE_GROUP_" + std::to_string(i) + "_K310", *allocation)};
  }
  if (!cards && settings.cards) {
    cards = parse_card_list(*settings.cards);
    if (!cards) {
      runner::fail_malformed_setting(kCardsVar, *settings.cards,
                                     "card ids separated by commas, each 1 to 32 letters, digits, `.`, `_` or `-`, "
                                     "none twice.");
    }
  }
  if (cards && settings.card_lock) {
    runner::fail(runner::setting_is(kCardLockVar, *settings.card_lock) + " and " +
                 runner::setting_is(kCardsVar, settings.cards.value_or("")) +
                 ": a pool of cards takes the place of the one lock, set one of them, not both.");
  }
  return cards;
}

void set_runner_directory(std::string directory) {
  std::lock_guard lock(settings_mutex);
  directory_override = std::move(directory);
}

std::string runner_path(std::string_view name) {
  std::string path = runner_directory();
  if (path.back() != '/') path += '/';
  return path + std::string(name);
}

std::vector<std::string> runner_environment(const char* const* base,
                                            const std::vector<EnvOverride>& overrides) {
  std::vector<std::string> block;
  if (overrides.empty()) {
    for (const char* const* entry = base; entry && *entry; ++entry) block.emplace_back(*entry);
    return block;
  }
  // std::string orders by unsigned bytes, which is the order the block needs.
  std::map<std::string, std::string> vars;
  for (const char* const* entry = base; entry && *entry; ++entry) {
    const std::string_view text(*entry);
    // A leading '=' belongs to the name; an entry without '=' is no variable.
    const std::size_t eq = text.find('=', 1);
    if (eq == std::string_view::npos) continue;
    // The first definition wins, as getenv sees it.
    vars.try_emplace(std::string(text.substr(0, eq)), text.substr(eq + 1));
  }
  for (const auto& [name, value] : overrides) vars[name] = value;
  block.reserve(vars.size());
  for (const auto& [name, value] : vars) block.push_back(name + "=" + value);
  return block;
}

LaunchControl launch_control() {
  const runner::ChildSettings settings = runner::child_settings();
  std::shared_ptr<CardPool> pool;
  {
    std::lock_guard lock(settings_mutex);
    pool = pool_in_use;
  }
  return {settings.time_limit, settings.grace, suite_settings().card_lock, settings.output, std::move(pool)};
}

runner::IoResult<RunnerExit> launch_and_wait(const RunnerLaunch& launch) {
  return launch_and_wait(launch, launch_control());
}

namespace {

const char kCardKey = 0;  // what the running test holds its card under

// The card the calling test holds, taken from `pool` (and held until its
// body ends) before its first runner.
runner::IoResult<std::shared_ptr<Card>> test_card(CardPool& pool) {
  if (auto held = runner::held_for_test(&kCardKey)) return std::static_pointer_cast<Card>(held);
  runner::IoResult<std::unique_ptr<Card>> taken = [&pool] {
    const runner::WaitingForTurn waiting("a card");
    return pool.take(runner::cards_to_avoid());
  }();
  if (!taken) return taken.error();
  std::shared_ptr<Card> card = std::move(taken.value());
  runner::hold_until_test_end(&kCardKey, card);
  runner::set_test_card(card->id());
  return card;
}

// The seed a launch gives its runner, if it gives one: the last override
// of the seed's variable.
std::optional<std::string_view> launch_seed(const std::vector<EnvOverride>& overrides) {
  std::optional<std::string_view> seed;
  for (const auto& [name, value] : overrides) {
    if (name == kRandomSeedVar) seed = value;
  }
  return seed;
}

// The runner's name in the run's trace: its program's file name.
std::string_view runner_name(std::string_view program) {
  const std::size_t slash = program.rfind('/');
  return slash == std::string_view::npos ? program : program.substr(slash + 1);
}

}  // namespace

runner::IoResult<RunnerExit> launch_and_wait(const RunnerLaunch& launch, const LaunchControl& control) {
  std::shared_ptr<Card> card;
  if (control.pool) {
    runner::IoResult<std::shared_ptr<Card>> held = test_card(*control.pool);
    if (!held) return held.error();
    card = std::move(held.value());
  }
  std::vector<EnvOverride> overrides = launch.env;
  if (card) overrides.emplace_back(kCardVar, card->id());
  std::vector<std::string> block;
  std::vector<char*> envp;
  char* const* env = environ;
  if (!overrides.empty()) {
    block = runner_environment(environ, overrides);
    envp.reserve(block.size() + 1);
    for (std::string& entry : block) envp.push_back(entry.data());
    envp.push_back(nullptr);
    env = envp.data();
  }
  std::string program = launch.runner;
  char* const argv[] = {program.data(), nullptr};

  // Held until the runner is reaped: declared before it, released after.
  std::unique_ptr<runner::ExclusiveFileLock> lock;
  if (control.lock_path && !card) {
    const runner::WaitingForTurn waiting("the card lock");
    runner::IoResult<std::unique_ptr<runner::ExclusiveFileLock>> taken =
        runner::ExclusiveFileLock::take(*control.lock_path);
    if (!taken) return taken.error();
    lock = std::move(taken.value());
  }
  // The runner's span in the run's trace, when one is recorded.
  runner::TracedSpan traced(runner::TraceSpan::Kind::Runner, runner_name(launch.runner), launch_seed(launch.env));
  // The runner holds the lock too, so that it stays held while the runner
  // lives, should this process die first.
  const runner::IoResult<runner::ChildEnd> end =
      runner::run_child({program.c_str(), argv, env,
                         card   ? card->fd()
                         : lock ? lock->fd()
                                : -1},
                        runner_streams(control.output), {control.time_limit, control.grace});
  if (!end) {
    traced.ended("error: " + end.error().display());
    return end.error();
  }
  RunnerExit exit{end.value().wait_status, std::nullopt};
  if (end.value().stopped_at_limit) exit.stopped_at = control.time_limit;
  traced.ended(runner_exit_text(exit));
  return exit;
}

std::string exit_status_text(int wait_status) {
  const int low = wait_status & 0x7f;
  const int high = (wait_status >> 8) & 0xff;
  if (low == 0) return "exit status: " + std::to_string(high);
  if (low != 0x7f) {
    std::string text = "signal: " + std::to_string(low) + signal_label(low);
    if (wait_status & 0x80) text += " (core dumped)";
    return text;
  }
  // A stopped child: waitpid reports one only when asked to, which we never do.
  return "stopped by signal: " + std::to_string(high) + signal_label(high);
}

std::string fill_placeholder(std::string_view text, std::string_view value) {
  std::string filled(text);
  const std::size_t at = filled.find("{}");
  if (at != std::string::npos) filled.replace(at, 2, value);
  return filled;
}

std::string runner_exit_text(const RunnerExit& exit) {
  std::string text = exit_status_text(exit.wait_status);
  if (!exit.stopped_at) return text;
  return "no exit within " + runner::seconds_text(*exit.stopped_at) + " s, then " + text;
}

RunnerExit launch_or_fail(const RunnerLaunch& launch) {
  warn_if_missing(launch.runner);
  runner::IoResult<RunnerExit> status = launch_and_wait(launch);
  if (!status) {
    runner::fail_at(launch.launch_text + ": " + status.error().debug(),
                    {kSuiteSource, launch.launch_pos.line, launch.launch_pos.column});
  }
  return status.value();
}

void expect_exit_success(const RunnerLaunch& launch, const RunnerExit& exit) {
  if (exit.wait_status == 0 && !exit.stopped_at) return;
  runner::fail_at(fill_placeholder(launch.failure_template, runner_exit_text(exit)),
                  {kSuiteSource, launch.verdict_pos.line, launch.verdict_pos.column});
}

}  // namespace suite
