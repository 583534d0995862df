// factory.h - building the report formatter of a run.
#pragma once

#include <memory>
#include <optional>

#include "runner/report/formatter.h"
#include "runner/runtime/byte_sink.h"
#include "runner/settings.h"

namespace runner {

/// The formatter for `format`, writing to `out`: pretty (with the time
/// options), terse, JSON or JUnit. The console formats colour through
/// `out.write_colored`; the machine-readable ones write plain text only.
/// `out` must outlive the formatter.
std::unique_ptr<ReportFormatter> make_formatter(ReportFormat format, ByteSink& out, bool multithreaded,
                                                std::optional<TimeOptions> time_options);

}  // namespace runner
