// trace_test_support.h - jq programs that hold a trace file to its shape,
// for the trace report's tests and the black-box tests of the suite's.
#pragma once

#include <string>

#include "runner/report/peer_tool.h"

namespace runner::testing_support {

/// True when the file is the JSON object form: `traceEvents` an array of
/// objects that each have a name, a phase, a pid and a tid, a span's time and
/// duration whole numbers of microseconds from 0 on.
inline constexpr const char* kTraceObjectForm =
    "type == \"object\" and (.traceEvents | type == \"array\" and length > 0) and "
    "(.traceEvents | all(type == \"object\" and (.name | type == \"string\") and (.ph | type == \"string\") and "
    "(.pid | type == \"number\") and (.tid | type == \"number\") and "
    "(if .ph == \"M\" then true else (.ts | type == \"number\" and . >= 0 and floor == .) end) and "
    "(if .ph == \"X\" then (.dur | type == \"number\" and . >= 0 and floor == .) else true end))) and "
    "(.otherData | type == \"object\")";

/// True when each runner and wait span lies within a test span on its own
/// track.
inline constexpr const char* kTraceSpansNested =
    ".traceEvents as $e | [$e[] | select(.cat == \"runner\" or .cat == \"wait\")] | "
    "all(. as $s | any($e[] | select(.cat == \"test\" and .tid == $s.tid); "
    ".ts <= $s.ts and $s.ts + $s.dur <= .ts + .dur))";

/// True when every event but the metadata lies within a run's span (each
/// of them within the trace from 0 on), and no two spans of tests, or of
/// runs, on one track overlap.
inline constexpr const char* kTraceInsideTheRuns =
    ".traceEvents as $e | [$e[] | select(.cat == \"run\")] as $runs | ($runs | length > 0) and "
    "([$e[] | select(.ph != \"M\")] | all(. as $x | any($runs[]; .ts <= $x.ts and "
    "$x.ts + ($x.dur // 0) <= .ts + .dur))) and "
    "([$e[] | select(.cat == \"test\" or .cat == \"run\")] | group_by([.tid, .cat]) | "
    "all(sort_by(.ts) | . as $s | all(range(1; length); $s[.].ts >= $s[. - 1].ts + $s[. - 1].dur)))";

/// True when every track that holds an event is named: thread_name
/// metadata, "run" for track 0 and "worker N" for track N.
inline constexpr const char* kTraceTracksNamed =
    ".traceEvents as $e | [$e[] | select(.ph == \"M\" and .name == \"thread_name\") | {key: (.tid | tostring), "
    "value: .args.name}] | from_entries as $names | [$e[] | select(.ph != \"M\") | .tid] | unique | "
    "all(. as $t | $names[$t | tostring] == (if $t == 0 then \"run\" else \"worker \\($t)\" end))";

/// What `jq -c PROGRAM PATH` prints, or a text saying it failed.
inline std::string jq_over(const std::string& program, const std::string& path) {
  const auto run = run_peer("jq -c '" + program + "' " + path, "");
  return run && run->status == 0 ? run->output : "<jq " + program + " failed>";
}

/// Whether each of the shape programs above holds for the trace at `path`;
/// the first that does not, by name, else "whole".
inline std::string trace_shape(const std::string& path) {
  const struct {
    const char* name;
    const char* program;
  } checks[] = {{"object form", kTraceObjectForm},
                {"spans nested", kTraceSpansNested},
                {"inside the runs", kTraceInsideTheRuns},
                {"tracks named", kTraceTracksNamed}};
  for (const auto& check : checks) {
    if (jq_over(check.program, path) != "true\n") return std::string("not ") + check.name;
  }
  return "whole";
}

}  // namespace runner::testing_support
