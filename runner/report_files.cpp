// report_files.cpp - the report files QEL_TEST_REPORT asks for.
#include "runner/report_files.h"

#include "runner/runtime/utf8.h"

namespace runner {

std::string suite_name_of(std::string_view program) {
  const std::size_t slash = program.rfind('/');
  if (slash != std::string_view::npos) program.remove_prefix(slash + 1);
  return program.empty() ? "tests" : std::string(program);
}

std::unique_ptr<ReportFiles> ReportFiles::open(const ReportFileRequest& request, JunitFileOptions junit_options,
                                               std::string& error_line) {
  auto files = std::make_unique<ReportFiles>();
  const auto cannot_create = [&](const std::string& path, const IoError& error) {
    error_line = "error: cannot create report file " + debug_quote(path) + ": " + error.display() + "\n";
    return nullptr;
  };
  if (request.json_path) {
    IoResult<std::unique_ptr<FdSink>> created = FdSink::create_file(*request.json_path);
    if (!created) return cannot_create(*request.json_path, created.error());
    files->json_file_ = std::move(created.value());
    files->json_ = std::make_unique<JsonReportFormatter>(*files->json_file_);
  }
  if (request.junit_path) {
    IoResult<std::unique_ptr<JunitFileReport>> created =
        JunitFileReport::create(*request.junit_path, std::move(junit_options));
    if (!created) return cannot_create(*request.junit_path, created.error());
    files->junit_ = std::move(created.value());
  }
  return files;
}

ReportFormatter& ReportFiles::around(ReportFormatter& console) {
  if (!json_ && !junit_) return console;
  std::vector<ReportFormatter*> targets{&console};
  if (json_) targets.push_back(json_.get());
  if (junit_) targets.push_back(junit_.get());
  fanout_ = std::make_unique<FanoutFormatter>(std::move(targets));
  return *fanout_;
}

IoStatus ReportFiles::complete_after_signal(int signal) {
  return junit_ ? junit_->complete_after_signal(signal) : IoStatus();
}

}  // namespace runner
