// compiled_parser_test.cpp - tests for the compiled-format reader over hand-built files.
#include "runner/term/compiled_parser.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace runner {
namespace {

/// Builds a compiled description byte by byte. Header fields default to the
/// sizes of the sections; set an override to write something else.
struct Compiled {
  std::uint16_t magic = 0432;
  std::string names = "fixture|Fixture terminal";
  std::vector<std::uint8_t> booleans;
  std::vector<std::int64_t> numbers;  // written 16 or 32 bits wide per the magic
  std::vector<std::uint16_t> offsets;
  std::string table;
  std::string trailer;  // anything after the string table
  std::optional<std::int16_t> header[5];

  std::string build() const {
    std::string out;
    auto put = [&out](std::uint64_t value, int width) {
      for (int i = 0; i < width; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    };
    const std::int64_t sizes[5] = {static_cast<std::int64_t>(names.size()) + 1,
                                   static_cast<std::int64_t>(booleans.size()),
                                   static_cast<std::int64_t>(numbers.size()),
                                   static_cast<std::int64_t>(offsets.size()),
                                   static_cast<std::int64_t>(table.size())};
    put(magic, 2);
    for (int i = 0; i < 5; ++i) put(static_cast<std::uint16_t>(header[i].value_or(sizes[i])), 2);
    out += names;
    out.push_back('\0');
    for (std::uint8_t b : booleans) out.push_back(static_cast<char>(b));
    if (out.size() % 2 != 0) out.push_back('\0');
    for (std::int64_t n : numbers) put(static_cast<std::uint64_t>(n), magic == 01036 ? 4 : 2);
    for (std::uint16_t o : offsets) put(o, 2);
    return out + table + trailer;
  }
};

/// Offsets for the first `count` strings, all absent except those given.
std::vector<std::uint16_t> offsets_with(std::size_t count,
                                        std::vector<std::pair<std::size_t, std::uint16_t>> set) {
  std::vector<std::uint16_t> offsets(count, 0xFFFF);
  for (auto [position, offset] : set) offsets[position] = offset;
  return offsets;
}

TEST(ParseCompiledDescription, ReadsEverySection) {
  Compiled c;
  c.booleans = {0, 1, 2, 1};  // am and xhp; 2 is not "present"
  c.numbers = std::vector<std::int64_t>(14, -1);
  c.numbers[0] = 80;
  c.numbers[13] = 8;
  c.numbers[2] = -2;  // the cancelled marker is kept as a number
  c.table = std::string("\x1b[0m\0\x1b[3%p1%dm\0", 15);
  c.offsets = offsets_with(361, {{39, 0}, {359, 5}, {360, 0xFFFE}, {297, 8}});
  c.trailer = "extended capabilities are not read";

  auto parsed = parse_compiled_description(c.build());
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  const TerminalDescription& d = parsed.value();
  EXPECT_EQ(d.names, (std::vector<std::string>{"fixture", "Fixture terminal"}));
  EXPECT_EQ(d.booleans, (decltype(d.booleans){{"am", true}, {"xhp", true}}));
  EXPECT_EQ(d.numbers, (decltype(d.numbers){{"cols", 80}, {"colors", 8}, {"lines", 65534}}));
  EXPECT_EQ(d.strings, (decltype(d.strings){{"sgr0", "\x1b[0m"},
                                            {"setaf", "\x1b[3%p1%dm"},
                                            {"setab", ""},
                                            {"op", "%p1%dm"}}));
}

TEST(ParseCompiledDescription, WideMagicReadsThirtyTwoBitNumbers) {
  Compiled c;
  c.magic = 01036;
  c.numbers = std::vector<std::int64_t>(14, -1);
  c.numbers[13] = 0x1000000;
  c.numbers[1] = 0xFFFF;          // absent only in the legacy width
  c.numbers[3] = 0xFFFFFFFE;      // cancelled
  auto parsed = parse_compiled_description(c.build());
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  EXPECT_EQ(parsed.value().numbers,
            (decltype(parsed.value().numbers){{"colors", 0x1000000}, {"it", 0xFFFF}, {"lm", 0xFFFFFFFE}}));
}

TEST(ParseCompiledDescription, NamesAndPaddingEdges) {
  Compiled c;
  c.names = "";  // names size 1: one empty name
  c.numbers = {42};  // after a padding byte: 1 + 0 is odd
  auto parsed = parse_compiled_description(c.build());
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  EXPECT_EQ(parsed.value().names, std::vector<std::string>{""});
  EXPECT_EQ(parsed.value().numbers.at("cols"), 42u);

  c.names = "a|";  // names size 3, one boolean: even, no padding
  c.booleans = {1};
  parsed = parse_compiled_description(c.build());
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  EXPECT_EQ(parsed.value().names, (std::vector<std::string>{"a", ""}));
  EXPECT_EQ(parsed.value().numbers.at("cols"), 42u);
}

TEST(ParseCompiledDescription, StringTableCutShortByTheFile) {
  Compiled c;
  c.table = std::string("ab\0cd\0", 6);
  c.offsets = {3};
  c.header[4] = 100;  // the table claims more bytes than the file holds
  auto parsed = parse_compiled_description(c.build());
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  EXPECT_EQ(parsed.value().strings.at("cbt"), "cd");
}

struct Malformed {
  std::string bytes;
  std::string error;
  const char* why;
};

std::vector<Malformed> malformed_cases() {
  std::vector<Malformed> cases;
  auto add = [&cases](const Compiled& c, std::string error, const char* why) {
    cases.push_back({c.build(), std::move(error), why});
  };
  auto header = [](int field, std::int16_t value) {
    Compiled c;
    c.header[field] = value;
    return c;
  };
  Compiled base;
  base.booleans = {1, 0, 1, 0};  // 25 + 4 bytes: a padding byte follows
  base.numbers = {80, 24};
  base.offsets = {0, 3};
  base.table = std::string("ab\0cd\0", 6);
  const std::string good = base.build();
  const std::size_t names_end = 12 + base.names.size();  // offset of the names' NUL

  Compiled magic;
  magic.magic = 0x1234;
  add(magic, "invalid magic number, found 11064", "magic written in octal");
  magic.magic = 0x1A01;
  add(magic, "invalid magic number, found 15001", "the extended-only magic is not accepted");
  for (int field = 0; field < 5; ++field) {
    add(header(field, -2), "incompatible file: length fields must be  >= -1", "each length field");
  }
  add(header(0, -1), "incompatible file: names field must be at least 1 byte wide",
      "-1 counts as 0");
  add(header(0, 0), "incompatible file: names field must be at least 1 byte wide", "names size 0");
  Compiled order = header(0, 0);
  order.header[1] = 45;
  add(order, "incompatible file: names field must be at least 1 byte wide",
      "names are checked before booleans");
  add(header(1, 45), "incompatible file: more booleans than expected", "45 booleans");
  add(header(2, 40), "incompatible file: more numbers than expected", "40 numbers");
  add(header(3, 415), "incompatible file: more string offsets than expected", "415 strings");
  Compiled forty;
  forty.numbers = std::vector<std::int64_t>(40, 1);
  add(forty, "incompatible file: more numbers than expected", "legacy magic with 40 numbers");
  Compiled bad_names;
  bad_names.names = "caf\xe9";
  add(bad_names, "input not utf-8", "names not UTF-8");

  std::string no_nul = good;
  no_nul[names_end] = 'x';
  cases.push_back({no_nul, "incompatible file: missing null terminator for names section",
                   "names not terminated"});

  Compiled no_table_nul = base;
  no_table_nul.table = std::string("ab\0cd", 5);
  add(no_table_nul, "invalid file: missing NUL in string_table", "last string unterminated");
  Compiled beyond = base;
  beyond.offsets = {0, 7};
  add(beyond, "invalid file: string offset 7 beyond the string table of 6 bytes",
      "offset past the table");
  Compiled at_end = base;
  at_end.offsets = {0, 6};
  add(at_end, "invalid file: missing NUL in string_table", "offset at the table's end");
  Compiled short_file = base;
  short_file.header[4] = 200;
  short_file.offsets = {0, 150};
  add(short_file, "invalid file: string offset 150 beyond the string table of 6 bytes",
      "offset inside the claimed table but beyond the data read");

  // Truncation inside each section, measured on the good file.
  const std::size_t bools_end = names_end + 1 + 4;
  const struct {
    std::size_t length;
    const char* section;
  } cuts[] = {
      {0, "magic number"}, {1, "magic number"}, {2, "header"}, {11, "header"},
      {12, "names"}, {names_end, "names"}, {names_end + 2, "booleans"},
      {bools_end, "padding"}, {bools_end + 1, "numbers"}, {bools_end + 4, "numbers"},
      {bools_end + 5, "string offsets"}, {bools_end + 8, "string offsets"},
  };
  for (const auto& cut : cuts) {
    cases.push_back({good.substr(0, cut.length),
                     "unexpected end of file in " + std::string(cut.section), cut.section});
  }
  return cases;
}

TEST(ParseCompiledDescription, RejectsMalformedFiles) {
  for (const Malformed& m : malformed_cases()) {
    auto parsed = parse_compiled_description(m.bytes);
    ASSERT_FALSE(parsed.ok()) << m.why;
    EXPECT_EQ(parsed.error(), m.error) << m.why;
  }
}

}  // namespace
}  // namespace runner
