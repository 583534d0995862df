// test_support.h - fixtures shared by the suite's own tests.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "runner/runtime/capture.h"
#include "runner/runtime/failure.h"
#include "runner/runtime/temp_dir_test_support.h"
#include "tests/launch.h"

namespace suite::testing {

using runner::testing_support::TempDir;

/// Sets (or, with no value, unsets) a variable of the test process for the
/// scope, then puts back what was there.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    if (const char* old = getenv(name_.c_str())) old_ = old;
    if (value) setenv(name_.c_str(), value->c_str(), 1);
    else unsetenv(name_.c_str());
  }
  ~ScopedEnv() {
    if (old_) setenv(name_.c_str(), old_->c_str(), 1);
    else unsetenv(name_.c_str());
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

/// Points the scenarios at `directory` for the scope.
class ScopedRunnerDirectory {
 public:
  explicit ScopedRunnerDirectory(std::string directory) { set_runner_directory(std::move(directory)); }
  ~ScopedRunnerDirectory() { set_runner_directory({}); }
  ScopedRunnerDirectory(const ScopedRunnerDirectory&) = delete;
  ScopedRunnerDirectory& operator=(const ScopedRunnerDirectory&) = delete;
};

/// Makes `settings` the suite's for the scope, then puts back what was there.
class ScopedSuiteSettings {
 public:
  explicit ScopedSuiteSettings(SuiteSettings settings) : old_(suite_settings()) {
    set_suite_settings(std::move(settings));
  }
  ~ScopedSuiteSettings() { set_suite_settings(std::move(old_)); }
  ScopedSuiteSettings(const ScopedSuiteSettings&) = delete;
  ScopedSuiteSettings& operator=(const ScopedSuiteSettings&) = delete;

 private:
  SuiteSettings old_;
};

/// One start of the launch probe, as it recorded itself.
struct ProbeRecord {
  std::vector<std::string> args;
  std::string sigpipe;
  std::string sigign;  // the SigIgn mask, hexadecimal
  std::string group;   // "leader" or "member"
  std::vector<int> fds;
  std::vector<std::string> env;

  std::optional<std::string> get(const std::string& name) const {
    for (const std::string& entry : env) {
      if (entry.compare(0, name.size() + 1, name + "=") == 0) return entry.substr(name.size() + 1);
    }
    return std::nullopt;
  }
};

inline std::vector<ProbeRecord> read_probe_records(const std::string& path) {
  std::vector<ProbeRecord> records;
  std::ifstream in(path);
  ProbeRecord current;
  for (std::string line; std::getline(in, line);) {
    const std::size_t space = line.find(' ');
    const std::string key = line.substr(0, space);
    const std::string value = space == std::string::npos ? "" : line.substr(space + 1);
    if (key == "arg") current.args.push_back(value);
    else if (key == "sigpipe") current.sigpipe = value;
    else if (key == "sigign") current.sigign = value;
    else if (key == "group") current.group = value;
    else if (key == "fd") current.fds.push_back(std::stoi(value));
    else if (key == "env") current.env.push_back(value);
    else if (key == "end") records.push_back(std::exchange(current, {}));
  }
  return records;
}

/// What a body left behind: the failure text when it stopped, and every
/// byte its failure report wrote into the thread's capture.
struct BodyRun {
  std::optional<std::string> failure;
  std::string captured;
};

/// Runs `body` with a capture installed on the calling thread.
inline BodyRun run_captured(const std::function<void()>& body) {
  auto capture = std::make_shared<runner::CaptureBuffer>();
  runner::set_current_capture(capture);
  BodyRun run;
  try {
    body();
  } catch (const runner::FailureStop& stop) {
    run.failure = stop.text();
  }
  runner::set_current_capture(nullptr);
  run.captured = capture->take().str();
  return run;
}

}  // namespace suite::testing
