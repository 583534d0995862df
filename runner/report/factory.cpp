// factory.cpp - choosing the report formatter of a run.
#include "runner/report/factory.h"

#include "runner/report/json.h"
#include "runner/report/junit.h"
#include "runner/report/pretty.h"
#include "runner/report/terse.h"

namespace runner {

// Every format gets the same `out`; only pretty and terse take `multithreaded`, and only pretty
// takes the time options.
std::unique_ptr<ReportFormatter> make_formatter(ReportFormat format, ByteSink& out, bool multithreaded,
                                                std::optional<TimeOptions> time_options) {
  switch (format) {
    case ReportFormat::Pretty:
      break;
    case ReportFormat::Terse:
      return std::make_unique<TerseReportFormatter>(out, multithreaded);
    case ReportFormat::Json:
      return std::make_unique<JsonReportFormatter>(out);
    case ReportFormat::Junit:
      return std::make_unique<JunitReportFormatter>(out);
  }
  // Pretty breaks out of the switch to reach this return, which also serves any value outside the
  // four enumerators, so the function always returns a formatter.
  return std::make_unique<PrettyReportFormatter>(out, multithreaded, time_options);
}

}  // namespace runner
