// report_files.cpp - the report files QEL_TEST_REPORT asks for.
#include "runner/report_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "runner/runtime/orphan_guard.h"
#include "runner/runtime/utf8.h"

namespace runner {

std::string suite_name_of(std::string_view program) {
  const std::size_t slash = program.rfind('/');
  if (slash != std::string_view::npos) program.remove_prefix(slash + 1);
  return program.empty() ? "tests" : std::string(program);
}

namespace {

// The JSON file at `path` for this run alone: created when missing, opened
// without losing what it holds, and, when it is a regular file, locked for
// exclusive use (a second run given the same path fails here). Emptied
// only by empty_json_file, once every report file is open.
IoResult<std::unique_ptr<FdSink>> open_json_file(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return IoError::last_os_error();
  auto file = std::make_unique<FdSink>(fd, true);
  struct stat st;
  if (::fstat(fd, &st) != 0) return IoError::last_os_error();
  if (!S_ISREG(st.st_mode)) return file;  // a device node or a FIFO is written in place
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return file;
  if (errno != EWOULDBLOCK) return IoError::last_os_error();
  return IoError::with_message(ErrorKind::ResourceBusy, "another run is writing it");
}

// Creates the directories on the way to `path` that do not exist yet (mode
// 0777 less the umask), as `mkdir -p` would; an error of one it cannot
// create. A file in the way is left for the opening to report.
IoStatus create_directories_for(const std::string& path) {
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    if (path[slash - 1] == '/') continue;
    const std::string directory = path.substr(0, slash);
    if (::mkdir(directory.c_str(), 0777) != 0 && errno != EEXIST) {
      const IoError error = IoError::last_os_error();
      return IoError::with_message(error.kind(),
                                   "cannot create its directory " + debug_quote(directory) + ": " + error.display());
    }
  }
  return {};
}

IoStatus empty_json_file(FdSink& file) {
  struct stat st;
  if (::fstat(file.fd(), &st) != 0) return IoError::last_os_error();
  if (!S_ISREG(st.st_mode)) return {};
  if (::ftruncate(file.fd(), 0) != 0) return IoError::last_os_error();
  // Should the process die while it writes an event, the guard cuts the
  // torn line away: readers find whole lines only.
  guard_keep_whole_lines(file.fd());
  return {};
}

}  // namespace

std::unique_ptr<ReportFiles> ReportFiles::open(const ReportFileRequest& request, JunitFileOptions junit_options,
                                               std::string& error_line, TraceFileOptions trace_options) {
  auto files = std::make_unique<ReportFiles>();
  const auto cannot_create = [&](const std::string& path, const IoError& error) {
    error_line = "error: cannot create report file " + debug_quote(path) + ": " + error.display() + "\n";
    return nullptr;
  };
  for (const auto* path : {&request.json_path, &request.junit_path, &request.trace_path}) {
    if (!*path) continue;
    if (IoStatus s = create_directories_for(**path); !s) return cannot_create(**path, s.error());
  }
  junit_options.log_limit = request.log_limit;
  if (request.json_path) {
    IoResult<std::unique_ptr<FdSink>> opened = open_json_file(*request.json_path);
    if (!opened) return cannot_create(*request.json_path, opened.error());
    files->json_file_ = std::move(opened.value());
  }
  // Before the JUnit file, which publishes at once: a trace file that
  // cannot be had leaves it as it was.
  if (request.trace_path) {
    IoResult<std::unique_ptr<TraceFileReport>> created =
        TraceFileReport::create(*request.trace_path, std::move(trace_options));
    if (!created) return cannot_create(*request.trace_path, created.error());
    files->trace_ = std::move(created.value());
  }
  if (request.junit_path) {
    IoResult<std::unique_ptr<JunitFileReport>> created =
        JunitFileReport::create(*request.junit_path, std::move(junit_options));
    if (!created) return cannot_create(*request.junit_path, created.error());
    files->junit_ = std::move(created.value());
  }
  if (files->json_file_) {
    if (IoStatus s = empty_json_file(*files->json_file_); !s) return cannot_create(*request.json_path, s.error());
    files->json_ = std::make_unique<JsonReportFormatter>(*files->json_file_, true, request.log_limit);
  }
  return files;
}

ReportFormatter& ReportFiles::around(ReportFormatter& console) {
  if (!json_ && !junit_ && !trace_) return console;
  std::vector<ReportFormatter*> targets{&console};
  if (json_) targets.push_back(json_.get());
  if (junit_) targets.push_back(junit_.get());
  if (trace_) targets.push_back(trace_.get());
  fanout_ = std::make_unique<FanoutFormatter>(std::move(targets));
  return *fanout_;
}

IoStatus ReportFiles::complete() {
  const IoStatus junit = junit_ ? junit_->complete() : IoStatus();
  const IoStatus trace = trace_ ? trace_->complete() : IoStatus();
  return !junit ? junit : trace;
}

IoStatus ReportFiles::end_json_after_signal(const InterruptedRun& run, std::chrono::milliseconds patience) {
  return json_ ? json_->write_interrupted(run, patience) : IoStatus();
}

IoStatus ReportFiles::complete_after_signal(int signal) {
  const IoStatus junit = junit_ ? junit_->complete_after_signal(signal) : IoStatus();
  const IoStatus trace = trace_ ? trace_->complete_after_signal(signal) : IoStatus();
  return !junit ? junit : trace;
}

}  // namespace runner
