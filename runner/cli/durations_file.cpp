// durations_file.cpp - reading the report file QEL_TEST_DURATIONS or QEL_TEST_RERUN names.
#include "runner/cli/durations_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "runner/cli/environment_settings.h"
#include "runner/runtime/failure.h"

namespace runner {
namespace {

constexpr int kNotRegular = -1;

// The whole file: 0, the system's error number, or kNotRegular. Opened
// without blocking, so that a FIFO without a writer is refused, never waited
// for.
int read_whole_file(const std::string& path, std::string& text) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return errno;
  struct stat st;
  int error = ::fstat(fd, &st) != 0 ? errno : S_ISREG(st.st_mode) ? 0 : kNotRegular;
  char buffer[65536];
  while (error == 0) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n > 0) text.append(buffer, static_cast<std::size_t>(n));
    if (n < 0 && errno != EINTR) error = errno;
  }
  ::close(fd);
  return error;
}

}  // namespace

DurationsParse parse_durations(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first != std::string_view::npos && text[first] == '<') return parse_junit_durations(text);
  return parse_json_durations(text);
}

namespace {

// The report file at `path` as parsed; failure stops naming `variable`.
DurationsParse read_report_file(std::string_view variable, const std::string& path) {
  std::string text;
  if (const int error = read_whole_file(path, text); error == kNotRegular) {
    fail_malformed_setting(variable, path, "a regular file: a report file of QEL_TEST_REPORT.");
  } else if (error != 0) {
    fail_malformed_setting(
        variable, path,
        std::string("a file that can be read: ") + std::strerror(error) + " (os error " + std::to_string(error) + ").");
  }
  DurationsParse parse = parse_durations(text);
  if (!parse.error.empty()) {
    fail_malformed_setting(variable, path,
                           "a JSON or JUnit report file of QEL_TEST_REPORT, but at " + parse.error + ".");
  }
  return parse;
}

}  // namespace

TestDurations read_durations_file(const std::string& path) {
  return std::move(read_report_file(kDurationsVar, path).durations);
}

RerunSelection read_rerun_file(const std::string& path) {
  RerunSelection rerun{path, {}};
  for (auto& [name, outcome] : read_report_file(kRerunVar, path).outcomes) {
    if (outcome == LastOutcome::Failed || outcome == LastOutcome::Interrupted) rerun.names.insert(name);
  }
  return rerun;
}

}  // namespace runner
