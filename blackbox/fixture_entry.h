// fixture_entry.h - the catalogue entry the black-box fixture programs build
// their tables from.
#pragma once

#include <string>

#include "runner/test_types.h"

namespace blackbox {

/// An integration test `name` in `source_file`, spanning its name on line 1
/// from column 1, whose body is `body`.
inline runner::TestEntry fixture_entry(std::string name, const char* source_file, runner::BodyResult (*body)()) {
  runner::TestEntry e;
  e.desc.name = std::move(name);
  e.desc.source_file = source_file;
  e.desc.start_line = e.desc.end_line = 1;
  e.desc.start_col = 1;
  e.desc.end_col = 1 + e.desc.name.size();
  e.desc.kind = runner::TestKind::Integration;
  e.body = runner::TestBody::plain(body);
  return e;
}

}  // namespace blackbox
