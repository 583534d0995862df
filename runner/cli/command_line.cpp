// command_line.cpp - processing of the runner's command line and settings.
#include "runner/cli/command_line.h"

#include <utility>

#include "runner/cli/environment_settings.h"
#include "runner/cli/options.h"
#include "runner/cli/runner_options.h"
#include "runner/runtime/failure.h"
#include "runner/runtime/io_error.h"
#include "runner/runtime/processors.h"
#include "runner/runtime/utf8.h"

namespace runner {
namespace {

// Builds the one-line rejection for a flag, option or format used without `-Z unstable-options`;
// ("shuffle-seed", "option") gives `The "shuffle-seed" option is only accepted on the nightly
// compiler with -Z unstable-options`.
std::string experimental_only(std::string_view what, std::string_view kind) {
  return "The \"" + std::string(what) + "\" " + std::string(kind) +
         " is only accepted on the nightly compiler with -Z unstable-options";
}

// Every kind starts from the TimeOptions default and is replaced by its environment variable if
// that is set. They are read in the order unit, integration, doc, so a malformed unit setting
// stops the run before the later variables are looked up.
TimeOptions time_options_from(bool ensure_time, const Environment& env) {
  TimeOptions options;
  options.ensure_time = ensure_time;
  options.unit_limits = time_limits_setting(env, kTimeUnitVar, options.unit_limits);
  options.integration_limits = time_limits_setting(env, kTimeIntegrationVar, options.integration_limits);
  options.doc_limits = time_limits_setting(env, kTimeDocVar, options.doc_limits);
  return options;
}

// An Error result carries default settings, which callers must ignore.
CommandLineResult rejected(std::string text) {
  return {CommandLineResult::Kind::Error, {}, std::move(text)};
}

/// Steps after the help check; `nullopt` means settings are complete.
class Processor {
 public:
  // Only references are held, so the parsed arguments and environment must outlive the Processor;
  // parse_command_line uses it as a temporary.
  Processor(const ParsedArguments& parsed, const Environment& env) : parsed_(parsed), env_(env) {}

  // The order of steps decides which message wins when several options are wrong. For example,
  // `--ignored --include-ignored --test-threads 0` reports the mutual exclusion because that check
  // runs before test_threads. The -Z check runs first, so experimental_ is known before any gated
  // flag is checked, wherever -Z stands among the arguments.
  std::optional<std::string> run(RunSettings& s) {
    if (auto error = experimental_switch()) return error;
    // Flags are checked in this list's order, not the command line's: `--ensure-time --fail-fast`
    // is rejected naming fail-fast.
    for (std::string_view flag :
         {"force-run-in-process", "exclude-should-panic", "fail-fast", "report-time", "ensure-time"}) {
      if (parsed_.present(flag) && !experimental_) return experimental_only(flag, "flag");
    }
    s.force_run_in_process = parsed_.present("force-run-in-process");
    s.exclude_should_panic = parsed_.present("exclude-should-panic");
    s.fail_fast = parsed_.present("fail-fast");
    // time_options stays unset unless one of the two flags is given, so the time variables are
    // read only then. `--ensure-time` alone also turns reporting on.
    if (parsed_.present("report-time") || parsed_.present("ensure-time")) {
      s.time_options = time_options_from(parsed_.present("ensure-time"), env_);
    }

    if (parsed_.present("shuffle") && !experimental_) return experimental_only("shuffle", "flag");
    // The shuffle variable is looked up only in experimental mode, because `&&` skips the lookup
    // otherwise.
    s.shuffle = parsed_.present("shuffle") || (experimental_ && switch_setting(env_, kShuffleVar));
    if (auto error = shuffle_seed(s)) return error;

    const bool include_ignored = parsed_.present("include-ignored");
    const bool ignored = parsed_.present("ignored");
    const bool quiet = parsed_.present("quiet");
    s.exact = parsed_.present("exact");
    s.list = parsed_.present("list");
    s.skip = parsed_.values("skip");
    s.run_benchmarks = parsed_.present("bench");
    // Tests run by default. `--bench` alone turns them off, and `--bench --test` runs both.
    s.run_tests = !s.run_benchmarks || parsed_.present("test");
    s.log_file = parsed_.value("logfile");
    // This check runs after the gated flags and the shuffle seed, but before the filters, thread
    // count, colour and format.
    if (include_ignored && ignored) {
      return "the options --include-ignored and --ignored are mutually exclusive";
    }
    s.ignored_selection = include_ignored ? IgnoredSelection::Include
                          : ignored       ? IgnoredSelection::Only
                                          : IgnoredSelection::Exclude;
    s.filters = parsed_.free();
    // The short-circuiting `||` leaves the environment switch unread when either spelling of the
    // flag is given.
    s.no_capture = parsed_.present("no-capture") || parsed_.present("nocapture") || switch_setting(env_, kNoCaptureVar);

    if (auto error = test_threads(s)) return error;
    if (auto error = color(s)) return error;
    if (auto error = format(s, quiet)) return error;
    s.show_output = parsed_.present("show-output");
    return std::nullopt;
  }

 private:
  // Without -Z nothing changes. With it, the enabling variable must be present before the value is
  // even looked at, so `-Z foo` without it reports the nightly message. The value must match
  // `unstable-options` exactly, including case.
  std::optional<std::string> experimental_switch() {
    const auto z = parsed_.value("Z");
    if (!z) return std::nullopt;
    if (!present_setting(env_, kExperimentalVar)) {
      return "the option `Z` is only accepted on the nightly compiler";
    }
    if (*z != "unstable-options") return "Unrecognized option to `Z`";
    experimental_ = true;
    return std::nullopt;
  }

  // An explicit `--shuffle-seed` wins over the environment seed, which is read only in
  // experimental mode when no option is given. A parse failure embeds parse_decimal's own error
  // text.
  std::optional<std::string> shuffle_seed(RunSettings& s) {
    const auto given = parsed_.value("shuffle-seed");
    if (given && !experimental_) return experimental_only("shuffle-seed", "option");
    if (given) {
      const DecimalResult seed = parse_decimal(*given);
      if (!seed.value) {
        return "argument for --shuffle-seed must be a number (error: " + std::string(seed.error) + ")";
      }
      s.shuffle_seed = seed.value;
    } else if (experimental_) {
      s.shuffle_seed = shuffle_seed_setting(env_);
    }
    return std::nullopt;
  }

  // Leaves test_threads unset when the option is absent. "+0" parses as 0 and is then rejected by
  // the zero check rather than by parse_decimal.
  std::optional<std::string> test_threads(RunSettings& s) {
    const auto given = parsed_.value("test-threads");
    if (!given) return std::nullopt;
    const DecimalResult count = parse_decimal(*given);
    if (!count.value) {
      return "argument for --test-threads must be a number > 0 (error: " + std::string(count.error) + ")";
    }
    if (*count.value == 0) return "argument for --test-threads must not be 0";
    s.test_threads = static_cast<std::size_t>(*count.value);
    return std::nullopt;
  }

  // An absent `--color` and "auto" both give Auto. Matching is case-sensitive, so "Always" is
  // rejected.
  std::optional<std::string> color(RunSettings& s) {
    const auto given = parsed_.value("color");
    if (!given || *given == "auto") {
      s.color = ColorMode::Auto;
    } else if (*given == "always") {
      s.color = ColorMode::Always;
    } else if (*given == "never") {
      s.color = ColorMode::Never;
    } else {
      return "argument for --color must be auto, always, or never (was " + *given + ")";
    }
    return std::nullopt;
  }

  // Without `--format`, `--quiet` picks Terse. An explicit format overrides `--quiet`, and json
  // and junit are additionally gated on experimental mode.
  std::optional<std::string> format(RunSettings& s, bool quiet) {
    const auto given = parsed_.value("format");
    if (!given) {
      s.format = quiet ? ReportFormat::Terse : ReportFormat::Pretty;
    } else if (*given == "pretty") {
      s.format = ReportFormat::Pretty;
    } else if (*given == "terse") {
      s.format = ReportFormat::Terse;
    } else if (*given == "json" || *given == "junit") {
      if (!experimental_) return experimental_only(*given, "format");
      s.format = *given == "json" ? ReportFormat::Json : ReportFormat::Junit;
    } else {
      return "argument for --format must be pretty, terse, json or junit (was " + *given + ")";
    }
    return std::nullopt;
  }

  const ParsedArguments& parsed_;
  const Environment& env_;
  // Set only by experimental_switch, which run calls first; every later step reads it.
  bool experimental_ = false;
};

}  // namespace

// The flow is: drop the program name, reject non-UTF-8 arguments, parse, show help, run the
// Processor, read the remaining environment settings, and finally warn about `--logfile`. A parse
// failure therefore beats `--help`, and help beats every later check.
CommandLineResult parse_command_line(const std::vector<std::string>& args, const Environment& env,
                                     ByteSink& out, ByteSink& err) {
  // With no arguments at all, `rest` is built from end..end and so is empty.
  const std::vector<std::string> rest(args.empty() ? args.end() : args.begin() + 1, args.end());
  for (const std::string& arg : rest) {
    if (!is_valid_utf8(arg)) return rejected("argument is not valid UTF-8: " + debug_quote(arg));
  }
  ParseResult parsed = parse(runner_option_table(), rest);
  if (const auto* failure = std::get_if<ParseFailure>(&parsed)) return rejected(failure->text());
  const ParsedArguments& arguments = std::get<ParsedArguments>(parsed);

  if (arguments.present("help")) {
    // The help page is given the program name, or an empty string when there are no arguments.
    // Flushing is skipped once the write has failed.
    IoStatus written = out.write(help_page(args.empty() ? std::string() : args.front()));
    if (written.ok()) written = out.flush();
    // fail ends processing with a failure stop rather than returning an Error result.
    if (!written.ok()) fail("failed printing to stdout: " + written.error().display());
    return {CommandLineResult::Kind::HelpShown, {}, {}};
  }

  CommandLineResult result{CommandLineResult::Kind::Settings, {}, {}};
  if (auto error = Processor(arguments, env).run(result.settings)) return rejected(*std::move(error));
  // The remaining environment settings are read only after every option check has passed, so a
  // rejected command line never consults them.
  read_environment_settings(env, result.settings);
  // The warning is written only on success, because every rejection returns earlier.
  if (result.settings.log_file) {
    // A warning only: the run goes on even when standard error is closed.
    (void)err.write("warning: `--logfile` is deprecated");
    (void)err.flush();
  }
  return result;
}

// The first available source wins: the `--test-threads` option, then the environment count, then
// default_worker_count, then the processor count, and 1 when that is unknown. For example,
// `--test-threads 7` with a malformed QEL_TEST_THREADS gives 7.
std::size_t effective_thread_count(const RunSettings& settings) {
  if (settings.test_threads) return *settings.test_threads;
  if (settings.environment_threads) return *settings.environment_threads;
  if (const std::optional<std::size_t> workers = default_worker_count()) return *workers;
  return available_processors().value_or(1);
}

}  // namespace runner
