// frame_names_test.cpp - tests of frame names: demangling, and names from the executable's own
// symbol table checked against addr2line.
#include "runner/runtime/frame_names.h"

#include <dlfcn.h>
#include <execinfo.h>
#include <gtest/gtest.h>
#include <link.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace runner {
namespace {

TEST(Demangle, MangledNamesOnly) {
  struct Row {
    const char* in;
    const char* out;
    const char* why;
  } rows[] = {
      {"_ZN6runner4failEv", "runner::fail()", "a function"},
      {"_ZN5suite19expect_exit_successERKNS_12RunnerLaunchEi",
       "suite::expect_exit_success(suite::RunnerLaunch const&, int)", "with parameters"},
      {"main", "main", "a C name stays"},
      {"_Zgarbage", "_Zgarbage", "not a valid mangled name"},
      {"", "", "empty"},
  };
  for (const Row& row : rows) EXPECT_EQ(demangle(row.in), row.out) << row.why;
}

TEST(FrameNamer, DemanglesTheSymbolPartAndKeepsTheRest) {
  struct Row {
    const char* in;
    const char* out;
    const char* why;
  } rows[] = {
      {"/lib/x.so(_ZN6runner4failEv+0x1a) [0x7f00]", "/lib/x.so(runner::fail()+0x1a) [0x7f00]", "mangled"},
      {"/lib/x.so(start_thread+0x2) [0x7f00]", "/lib/x.so(start_thread+0x2) [0x7f00]", "a C name"},
      {"[0x7f00]", "[0x7f00]", "no object at all"},
      {"odd text", "odd text", "not the library's form"},
  };
  FrameNamer names;
  int local = 0;
  for (const Row& row : rows) EXPECT_EQ(names.describe(&local, row.in), row.out) << row.why;
}

/// What addr2line says the function at `offset` of `object` is.
std::string addr2line_function(const std::string& object, std::uintptr_t offset) {
  char command[512];
  std::snprintf(command, sizeof command, "addr2line -f -C -e '%s' 0x%llx 2>/dev/null", object.c_str(),
                static_cast<unsigned long long>(offset));
  FILE* pipe = ::popen(command, "r");
  if (pipe == nullptr) return "";
  char line[4096] = "";
  const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
  ::pclose(pipe);
  std::string name = read ? line : "";
  if (!name.empty() && name.back() == '\n') name.pop_back();
  return name;
}

// Not exported and not inlined: only the executable's symbol table knows it.
[[gnu::noinline]] std::vector<std::string> trace_here(std::vector<std::uintptr_t>& offsets) {
  void* frames[8];
  const int count = ::backtrace(frames, 8);
  char** symbols = ::backtrace_symbols(frames, count);
  FrameNamer names;
  std::vector<std::string> described;
  for (int i = 0; i < count; ++i) {
    described.push_back(names.describe(frames[i], symbols[i]));
    Dl_info info;
    link_map* map = nullptr;
    ::dladdr1(frames[i], &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP);
    // Offsets into the executable only (its link map entry has no name).
    const bool in_executable = map != nullptr && (map->l_name == nullptr || map->l_name[0] == '\0');
    offsets.push_back(in_executable ? reinterpret_cast<std::uintptr_t>(frames[i]) - map->l_addr : 0);
  }
  std::free(symbols);
  return described;
}

TEST(FrameNamer, NamesTheExecutablesOwnFunctionsAsAddr2lineDoes) {
  if (std::system("command -v addr2line >/dev/null 2>&1") != 0) GTEST_SKIP() << "addr2line is not installed";
  std::vector<std::uintptr_t> offsets;
  const std::vector<std::string> described = trace_here(offsets);
  // The first frame is trace_here's own, unless a sanitizer's backtrace
  // comes before it.
  const auto own = std::find_if(described.begin(), described.end(), [](const std::string& frame) {
    return frame.find("(runner::(anonymous namespace)::trace_here(") != std::string::npos;
  });
  ASSERT_NE(own, described.end()) << described.front();
  const std::size_t first = static_cast<std::size_t>(own - described.begin());
  // addr2line names the innermost inlined function, the symbol table the
  // function that holds it: optimised code may inline into the callers.
#if defined(__OPTIMIZE__)
  const std::size_t last = first + 1;
#else
  const std::size_t last = described.size();
#endif
  std::size_t checked = 0;
  for (std::size_t i = first; i < last; ++i) {
    if (offsets[i] == 0) continue;  // the C library's frames keep their own form
    const std::string peer = addr2line_function(std::filesystem::read_symlink("/proc/self/exe"), offsets[i] - 1);
    EXPECT_NE(described[i].find("(" + peer + "+0x"), std::string::npos) << described[i] << "\naddr2line: " << peer;
    ++checked;
  }
  EXPECT_GE(checked, last - first == 1 ? 1u : 2u);
}

}  // namespace
}  // namespace runner
