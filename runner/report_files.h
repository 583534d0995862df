// report_files.h - report files written beside the console report, as the
// QEL_TEST_REPORT setting asks: the JSON event lines, the JUnit document for
// CI tools (see report/junit_ci.h) and the run's timeline for trace viewers
// (report/trace_file.h).
//
// The setting (read with the others, cli/environment_settings.h) is a
// comma-separated list of `json:PATH`, `junit:PATH` and `trace:PATH`, each
// kind at most once and no path for two; unset or empty asks for no file. The files work with every console
// format and are written for runs, not for listings. Every test result in
// the JSON file carries its `exec_time`, so that a later run can read the
// times back (QEL_TEST_DURATIONS).
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "runner/report/fanout.h"
#include "runner/report/json.h"
#include "runner/report/junit_ci.h"
#include "runner/report/trace_file.h"
#include "runner/settings.h"

namespace runner {

/// The suite's name in the report files: the program's file name.
std::string suite_name_of(std::string_view program);

/// The report files of one run.
class ReportFiles {
 public:
  /// Creates the requested files (the JUnit one holds an empty document at
  /// once). When one cannot be created, returns null and sets `error_line`
  /// to the line for standard error, which names the path and the error.
  static std::unique_ptr<ReportFiles> open(const ReportFileRequest& request, JunitFileOptions junit_options,
                                           std::string& error_line, TraceFileOptions trace_options = {});

  /// The report of the run: `console` alone without files, else `console`
  /// followed by the files. Valid while this and `console` live.
  ReportFormatter& around(ReportFormatter& console);

  /// After a soak's last pass: publishes the final documents of the JUnit
  /// and trace files (see JunitFileReport::complete,
  /// TraceFileReport::complete); nothing without them.
  IoStatus complete();

  /// For the thread that stops the run on `signal`: completes the JUnit
  /// and trace files (see JunitFileReport::complete_after_signal,
  /// TraceFileReport::complete_after_signal); nothing without them.
  IoStatus complete_after_signal(int signal);
  /// For the thread that stops the run on a signal: the JSON file's last
  /// line, the `interrupted` event (JsonReportFormatter::write_interrupted,
  /// waiting at most `patience`); nothing without the file.
  IoStatus end_json_after_signal(const InterruptedRun& run, std::chrono::milliseconds patience);

 private:
  std::unique_ptr<FdSink> json_file_;
  std::unique_ptr<JsonReportFormatter> json_;
  std::unique_ptr<JunitFileReport> junit_;
  std::unique_ptr<TraceFileReport> trace_;
  std::unique_ptr<FanoutFormatter> fanout_;
};

}  // namespace runner
