// test_support.h - catching a failure stop in the command-line tests.
#pragma once

#include <memory>
#include <string>

#include "runner/runtime/capture.h"
#include "runner/runtime/failure.h"

namespace runner::cli_test {

/// Runs `body` with a capture for the failure report and returns the text it
/// stopped with, or "(no failure stop)" when it returned.
template <class F>
std::string failure_text(F body) {
  set_current_capture(std::make_shared<CaptureBuffer>());
  std::string text = "(no failure stop)";
  try {
    body();
  } catch (const FailureStop& stop) {
    text = stop.text();
  }
  set_current_capture(nullptr);
  return text;
}

}  // namespace runner::cli_test
