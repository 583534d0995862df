// cli_fuzz.cpp - arbitrary command lines and environments through the option
// parser, the runner's command-line processing and its child-process
// settings.
//
// Input: tokens separated by NUL bytes. A token that starts with byte 0x01
// sets an environment variable: its second byte picks one of the runner's
// settings (modulo their count, so that byte picks the first: a NUL would
// end the token), the rest is the value. Every other token is an argument after the
// program name. The first argument is also rendered as an option description.
//
// Every outcome must be settings, the help page, one of the defined messages,
// or a failure stop with one of the defined fatal texts.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "runner/cli/command_line.h"
#include "runner/cli/environment_settings.h"
#include "runner/cli/options.h"
#include "runner/cli/runner_options.h"
#include "runner/runtime/capture.h"
#include "runner/runtime/failure.h"

namespace {

using namespace runner;

constexpr std::array<std::string_view, 17> kSettings = {
    kExperimentalVar,    kNoCaptureVar, kShuffleVar,       kShuffleSeedVar, kThreadsVar,       kTimeUnitVar,
    kTimeIntegrationVar, kTimeDocVar,   kRunnerTimeoutVar, kRunnerGraceVar, kRunnerOutputVar,  kRetriesVar,
    kFlakyVar,           kRepeatVar,    kProgressVar,      kHeartbeatVar,   kReportLogLimitVar};

bool starts_with_any(std::string_view text, std::initializer_list<std::string_view> prefixes) {
  for (std::string_view prefix : prefixes) {
    if (text.substr(0, prefix.size()) == prefix) return true;
  }
  return false;
}

void check(bool condition) {
  if (!condition) std::abort();
}

void check_parse_failure(const std::string& text) {
  check(starts_with_any(text, {"Unrecognized option: '", "Argument to option '", "Option '"}));
}

void run(const std::vector<std::string>& args, const Environment& env) {
  const ParseResult parsed = parse(runner_option_table(), {args.begin() + 1, args.end()});
  if (const auto* failure = std::get_if<ParseFailure>(&parsed)) check_parse_failure(failure->text());

  StringSink out, err;
  const CommandLineResult result = parse_command_line(args, env, out, err);
  switch (result.kind) {
    case CommandLineResult::Kind::HelpShown:
      check(out.str().substr(0, 12) == "Usage: prog " && err.str().empty());
      return;
    case CommandLineResult::Kind::Error:
      check(out.str().empty() && err.str().empty());
      check(starts_with_any(result.error,
                            {"Unrecognized option", "Argument to option '", "Option '",
                             "the option `Z` is only", "The \"", "argument for --",
                             "the options --include-ignored", "argument is not valid UTF-8: "}));
      return;
    case CommandLineResult::Kind::Settings:
      check(out.str().empty());
      check(err.str() == (result.settings.log_file ? "warning: `--logfile` is deprecated" : ""));
      check(!result.settings.test_threads || *result.settings.test_threads > 0);
      if (const auto& time = result.settings.time_options) {
        // Limits are compared with nanosecond durations: they must fit in one.
        for (const TimeLimits& limits : {time->unit_limits, time->integration_limits, time->doc_limits}) {
          check(limits.warn <= limits.critical && limits.critical <= kLongestTimeLimit);
        }
      }
      check(!result.settings.child.time_limit || result.settings.child.time_limit->count() > 0);
      check(result.settings.child.grace.count() >= 0);
      check(result.settings.retry.retries <= 100);
      check(result.settings.repeat.passes >= 1 && result.settings.repeat.passes <= 1'000'000);
      check(!result.settings.heartbeat ||
            (result.settings.heartbeat->count() >= 1 && result.settings.heartbeat->count() <= 1'000'000'000));
      // The processor count reads the real system: only ask when it is not needed.
      if (result.settings.test_threads || result.settings.environment_threads) {
        check(effective_thread_count(result.settings) > 0);
      }
      return;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  MapEnvironment env;
  std::vector<std::string> args{"prog"};
  for (std::size_t at = 0; at <= input.size();) {
    std::size_t end = input.find('\0', at);
    if (end == std::string_view::npos) end = input.size();
    const std::string_view token = input.substr(at, end - at);
    if (token.size() >= 2 && token[0] == '\x01') {
      env.set(std::string(kSettings[static_cast<unsigned char>(token[1]) % kSettings.size()]),
              std::string(token.substr(2)));
    } else if (end < input.size() || !token.empty()) {
      args.emplace_back(token);
    }
    at = end + 1;
  }

  // Failure reports go to a capture, not to the fuzzer's standard error.
  set_current_capture(std::make_shared<CaptureBuffer>());
  try {
    if (args.size() > 1) {
      OptionTable table;
      table.add_option("x", "xx", args[1], args[1]);
      check(render_options(table, "B").substr(0, 13) == "B\n\nOptions:\n ");
    }
    run(args, env);
  } catch (const FailureStop& stop) {
    check(starts_with_any(
        stop.text(), {"QEL_TEST_SHUFFLE_SEED is `", "QEL_TEST_THREADS is `", "Duration va",
                      "Test execution warn time should be less or equal to the critical time",
                      "QEL_RUNNER_TIMEOUT is `", "QEL_RUNNER_GRACE_MS is `", "QEL_RUNNER_OUTPUT is `",
                      "QEL_TEST_RETRIES is `", "QEL_TEST_FLAKY is `", "QEL_TEST_REPEAT is `", "QEL_TEST_PROGRESS is `",
                      "QEL_TEST_HEARTBEAT is `", "QEL_TEST_REPORT_LOG_LIMIT is `"}));
  }
  set_current_capture(nullptr);
  return 0;
}
