// lookup_test.cpp - tests for the database search and the loading of a description.
#include "runner/term/lookup.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "runner/term/test_support.h"

namespace runner {
namespace {

using term_test::TempDir;

const char kFixtureSource[] =
    "qel-fixture|fixture terminal,\n"
    "\tcolors#8, setaf=\\E[3%p1%dm, setab=\\E[4%p1%dm, sgr0=\\E[0m,\n";

/// An environment that searches only what a test sets up: HOME points into
/// the temporary directory, and the fixed system directories are not used
/// unless TERMINFO_DIRS is removed.
MapEnvironment isolated(const TempDir& dir) {
  MapEnvironment env;
  env.set("HOME", dir.path() + "/home");
  env.set("TERMINFO_DIRS", dir.path() + "/none");
  return env;
}

TEST(FindDescriptionFile, SearchOrder) {
  TempDir tmp;
  const std::string a = tmp.path() + "/a", b = tmp.path() + "/b";
  const std::string in_a = tmp.write("a/q/qterm", "A");
  const std::string in_b = tmp.write("b/q/qterm", "B");
  const std::string in_home = tmp.write("home/.terminfo/q/qterm", "H");
  tmp.write("a/78/xterm-hex", "X");
  const std::string letter = tmp.write("b/y/yterm", "Y");
  tmp.write("b/79/yterm", "Y hex");
  const std::string accented = tmp.write("a/e9/\xc3\xa9term", "E");
  const std::string raw_dir = tmp.path() + "/raw\xff";
  const std::string in_raw = tmp.write("raw\xff/q/qterm", "R");
  std::filesystem::create_directories(a + "/d/dirterm");

  struct Row {
    std::map<std::string, std::string> set;
    std::vector<std::string> unset;
    std::string term;
    std::optional<std::string> found;
    const char* why;
  };
  const std::vector<Row> rows = {
      {{{"TERMINFO", a}}, {}, "qterm", in_a, "TERMINFO comes first"},
      {{{"TERMINFO", raw_dir}}, {}, "qterm", in_raw, "TERMINFO need not be UTF-8"},
      {{{"TERMINFO_DIRS", b + ":" + a}}, {}, "qterm", in_b, "TERMINFO_DIRS in order"},
      {{{"TERMINFO", a}, {"TERMINFO_DIRS", b}}, {}, "qterm", in_a, "TERMINFO before the list"},
      {{{"TERMINFO", tmp.path() + "/missing"}, {"TERMINFO_DIRS", b}}, {}, "qterm", in_b,
       "a missing directory is skipped"},
      {{}, {"TERMINFO_DIRS"}, "qterm", in_home, "without TERMINFO_DIRS, ~/.terminfo first"},
      {{{"TERMINFO_DIRS", "\xff"}}, {}, "qterm", in_home, "a non-UTF-8 list counts as unset"},
      {{{"TERMINFO_DIRS", ":"}}, {}, "qterm", std::nullopt,
       "empty entries stand for the system directory only, not the home directory"},
      {{{"TERMINFO", a}}, {}, "xterm-hex", a + "/78/xterm-hex", "hexadecimal directory"},
      {{{"TERMINFO", b}}, {}, "yterm", letter, "the letter directory before the hexadecimal one"},
      {{{"TERMINFO", a}}, {}, "\xc3\xa9term", accented, "hex of a multi-byte character"},
      {{{"TERMINFO", a}}, {}, "dirterm", a + "/d/dirterm", "an entry of any kind is found"},
      {{{"TERMINFO", a}}, {}, "nosuch", std::nullopt, "nothing anywhere"},
      {{{"TERMINFO", a}}, {}, "", std::nullopt, "empty type"},
      {{{"TERMINFO", a}}, {}, "../a/q/qterm", std::nullopt, "a type never names a path"},
  };
  for (const Row& row : rows) {
    MapEnvironment env = isolated(tmp);
    for (const auto& [name, value] : row.set) env.set(name, value);
    for (const auto& name : row.unset) env.unset(name);
    EXPECT_EQ(find_description_file(row.term, env), row.found) << row.why;
  }
}

TEST(LoadTerminalDescription, ParsesTheFileFound) {
  TempDir tmp;
  QEL_TIC_COMPILE(kFixtureSource, tmp.path() + "/db");
  MapEnvironment env = isolated(tmp);
  env.set("TERM", "qel-fixture");
  env.set("TERMINFO", tmp.path() + "/db");
  auto loaded = load_terminal_description(env);
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  EXPECT_EQ(loaded.value().names, (std::vector<std::string>{"qel-fixture", "fixture terminal"}));
  EXPECT_EQ(loaded.value().numbers.at("colors"), 8u);
  EXPECT_EQ(loaded.value().strings.at("setaf"), "\x1b[3%p1%dm");

  // Bytes far beyond any description's size do not stop the load: only the
  // front of the file is read.
  const std::optional<std::string> path = find_description_file("qel-fixture", env);
  ASSERT_TRUE(path.has_value());
  std::ofstream(*path, std::ios::binary | std::ios::app) << std::string(1 << 18, '\xee');
  auto grown = load_terminal_description(env);
  ASSERT_TRUE(grown.ok()) << grown.error();
  EXPECT_EQ(grown.value(), loaded.value());

  // An empty file is a description cut short.
  tmp.write("db/e/empty", "");
  env.set("TERM", "empty");
  auto empty = load_terminal_description(env);
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error(), "unexpected end of file in magic number");
}

TEST(LoadTerminalDescription, FailuresAndTheBuiltInFallback) {
  TempDir tmp;
  QEL_TIC_COMPILE(kFixtureSource, tmp.path() + "/good");
  const std::string bad = tmp.path() + "/bad";
  tmp.write("bad/q/qel-fixture", "not a description");

  struct Row {
    std::optional<std::string> term;
    std::string terminfo;
    std::optional<std::string> msyscon;
    std::optional<std::string> error;  // nothing: the built-in description
    const char* why;
  };
  const std::vector<Row> rows = {
      {std::nullopt, "", "mintty.exe", "TERM is not set or not valid UTF-8",
       "TERM unset: no fallback"},
      {"\xff", "", "mintty.exe", "TERM is not set or not valid UTF-8",
       "TERM not UTF-8: no fallback"},
      {"", "", "mintty.exe", std::nullopt, "TERM empty falls back"},
      {"", "", std::nullopt, "TERM is empty", "TERM empty without MSYSCON"},
      {"nosuch", "", "mintty.exe", std::nullopt, "no file: built-in"},
      {"nosuch", "", std::nullopt, "terminfo file not found", "no file"},
      {"nosuch", "", "xterm.exe", "terminfo file not found", "another console"},
      {"qel-fixture", bad, "mintty.exe", std::nullopt, "malformed file: built-in"},
      {"qel-fixture", bad, std::nullopt, "invalid magic number, found 67556",
       "malformed file, and only the first file found is tried"},
  };
  for (const Row& row : rows) {
    MapEnvironment env = isolated(tmp);
    env.set("TERMINFO_DIRS", tmp.path() + "/good");
    if (row.term) env.set("TERM", *row.term);
    if (!row.terminfo.empty()) env.set("TERMINFO", row.terminfo);
    if (row.msyscon) env.set("MSYSCON", *row.msyscon);
    auto loaded = load_terminal_description(env);
    if (row.error) {
      ASSERT_FALSE(loaded.ok()) << row.why;
      EXPECT_EQ(loaded.error(), *row.error) << row.why;
    } else {
      ASSERT_TRUE(loaded.ok()) << row.why << ": " << loaded.error();
      EXPECT_EQ(loaded.value(), builtin_msys_description()) << row.why;
    }
  }
}

TEST(LoadTerminalDescription, UnreadableFileIsAFailure) {
  TempDir tmp;
  std::filesystem::create_directories(tmp.path() + "/db/q/qterm");  // a directory, not a file
  MapEnvironment env = isolated(tmp);
  env.set("TERM", "qterm");
  env.set("TERMINFO", tmp.path() + "/db");
  auto loaded = load_terminal_description(env);
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.error(), tmp.path() + "/db/q/qterm: Is a directory");
}

TEST(LoadTerminalDescription, SpecialFilesFailWithoutHanging) {
  TempDir tmp;
  std::filesystem::create_directories(tmp.path() + "/db/f");
  ASSERT_EQ(::mkfifo((tmp.path() + "/db/f/fifo").c_str(), 0600), 0);  // no writer, ever
  std::filesystem::create_directories(tmp.path() + "/db/z");
  std::filesystem::create_symlink("/dev/zero", tmp.path() + "/db/z/zero");  // endless zeros
  for (const char* term : {"fifo", "zero"}) {
    MapEnvironment env = isolated(tmp);
    env.set("TERM", term);
    env.set("TERMINFO", tmp.path() + "/db");
    auto loaded = load_terminal_description(env);
    ASSERT_FALSE(loaded.ok()) << term;
    EXPECT_NE(loaded.error().find("not a regular file"), std::string::npos) << loaded.error();
  }
}

}  // namespace
}  // namespace runner
