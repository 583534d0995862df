// parameters_test.cpp - tests for the parameterised-string interpreter, one table row per rule.
#include "runner/term/parameters.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace runner {
namespace {

struct Case {
  std::string capability;
  std::vector<std::int32_t> params;
  std::string expected;  // the bytes, or the failure text when `fails`
  bool fails;
  const char* why;
};

Case ok(std::string cap, std::vector<std::int32_t> params, std::string out, const char* why) {
  return {std::move(cap), std::move(params), std::move(out), false, why};
}
Case err(std::string cap, std::vector<std::int32_t> params, std::string text, const char* why) {
  return {std::move(cap), std::move(params), std::move(text), true, why};
}

const std::string kSetaf256 =
    "\x1b[%?%p1%{8}%<%t3%p1%d%e%p1%{16}%<%t9%p1%{8}%-%d%e38;5;%p1%d%;m";

const std::vector<Case> kCases = {
    // Plain text and parameters
    ok("plain", {}, "plain", "bytes other than % are copied"),
    ok("\x1b[3%p1%dm", {2}, "\x1b[32m", "eight-colour setaf"),
    ok("%%", {}, "%", "escaped percent"),
    ok("%p9%d", {1, 2, 3, 4, 5, 6, 7, 8, 9}, "9", "ninth parameter"),
    ok("%p2%d", {}, "0", "missing parameters are 0"),
    ok("%p1%d", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, "1", "a tenth parameter is ignored"),
    err("%px", {}, "bad param number", "non-digit after %p"),
    err("%p0", {}, "bad param number 0: parameters are p1 to p9", "there is no parameter 0"),
    // %c
    ok("%p1%c", {0}, "\x80", "%c of 0 writes 0x80"),
    ok("%p1%c", {65}, "A", "%c of a byte"),
    ok("%p1%c", {0x141}, "A", "%c keeps the low 8 bits"),
    // Variables
    ok("%p1%PA%gA%d", {7}, "7", "static variable"),
    ok("%p1%Pz%gz%d", {7}, "7", "dynamic variable"),
    ok("%gq%d", {}, "0", "variables start at 0"),
    err("%p1%P1", {7}, "bad variable name in %P", "digit is no variable"),
    err("%g!", {}, "bad variable name in %g", "punctuation is no variable"),
    err("%PA", {}, "stack is empty", "%P needs a value"),
    // Constants
    ok("%'a'%d", {}, "97", "character constant"),
    ok("%'\xff'%d", {}, "255", "character constants are unsigned"),
    err("%'ab", {}, "malformed character constant", "no closing quote"),
    ok("%{123}%d", {}, "123", "integer constant"),
    ok("%{}%d", {}, "0", "empty integer constant"),
    ok("%{2147483647}%d", {}, "2147483647", "largest constant"),
    err("%{2147483648}", {}, "int constant too large", "beyond 32 bits"),
    err("%{12a}", {}, "bad int constant", "letter in a constant"),
    // %l
    err("%l", {}, "stack is empty", "%l on an empty stack"),
    err("%{1}%l", {}, "a non-str was used with %l", "%l on a number"),
    // Arithmetic and logic
    ok("%{7}%{2}%-%d", {}, "5", "x - y pops y first"),
    ok("%{7}%{2}%/%d", {}, "3", "division"),
    ok("%{0}%{7}%-%{2}%/%d", {}, "-3", "division truncates toward zero"),
    ok("%{0}%{7}%-%{2}%m%d", {}, "-1", "remainder takes the dividend's sign"),
    ok("%{2147483647}%{1}%+%d", {}, "-2147483648", "addition wraps"),
    ok("%{65536}%{65536}%*%d", {}, "0", "multiplication wraps"),
    ok("%{12}%{10}%&%d", {}, "8", "and"),
    ok("%{12}%{10}%|%d", {}, "14", "or"),
    ok("%{12}%{10}%^%d", {}, "6", "xor"),
    ok("%{1}%{2}%<%d%{1}%{2}%>%d%{2}%{2}%=%d", {}, "101", "comparisons"),
    ok("%{1}%{2}%A%d%{1}%{0}%A%d", {}, "10", "logical and"),
    ok("%{0}%{3}%O%d%{0}%{0}%O%d", {}, "10", "logical or"),
    ok("%{0}%{1}%-%{1}%A%d", {}, "0", "a negative operand counts as false for %A"),
    ok("%{0}%!%d%{5}%!%d", {}, "10", "logical not"),
    ok("%{0}%{1}%-%!%d", {}, "1", "a negative value counts as false for %!"),
    ok("%{0}%~%d", {}, "-1", "complement"),
    ok("%i%p1%d;%p2%d", {1, 2}, "2;3", "%i increments p1 and p2"),
    ok("%i%p3%d", {1, 2, 3}, "3", "%i leaves p3 alone"),
    err("%{1}%{0}%/", {}, "division by zero in %/", "division by zero"),
    err("%{1}%{0}%m", {}, "remainder by zero in %m", "remainder by zero"),
    err("%{2147483647}%{1}%+%{0}%{1}%-%/", {}, "overflow in %/: -2147483648 divided by -1",
        "most negative value divided by -1"),
    err("%{2147483647}%{1}%+%{0}%{1}%-%m", {}, "overflow in %m: -2147483648 divided by -1",
        "most negative value, remainder by -1"),
    err("%+", {}, "stack is empty", "binary code on an empty stack"),
    err("%{1}%+", {}, "stack is empty", "binary code with one value"),
    err("%!", {}, "stack is empty", "unary code on an empty stack"),
    err("%c", {}, "stack is empty", "%c on an empty stack"),
    // Printing without flags
    err("%d", {}, "stack is empty", "%d on an empty stack"),
    ok("%p1%o", {8}, "10", "octal"),
    ok("%p1%x%p1%X", {255}, "ffFF", "hexadecimal"),
    ok("%p1%x", {-1}, "ffffffff", "negative hex is two's complement"),
    ok("%p1%o", {-1}, "37777777777", "negative octal is two's complement"),
    ok("%p1%d", {INT32_MIN}, "-2147483648", "most negative value"),
    err("%p1%s", {1}, "non-number on stack with %s", "%s has no strings to print"),
    err("%p1%:-5s", {1}, "non-number on stack with %s", "%s with flags"),
    // Print specifications
    ok("%p1%5d", {42}, "   42", "width pads on the left"),
    ok("%p1%:-5d|", {42}, "42   |", "- pads on the right"),
    ok("%p1%:+d%p2%:+d%p3%:+d", {42, -42, 0}, "+42-42+0", "+ always shows the sign"),
    ok("%p1% d%p2% d", {42, -42}, " 42-42", "space before non-negative numbers"),
    ok("%p1%.3d%p2%.3d", {7, -7}, "007-007", "precision excludes the sign"),
    ok("%p1%:+.3d", {7}, "+007", "sign and precision"),
    ok("%p1%.3d", {12345}, "12345", "precision is a minimum"),
    ok("%p1%#o", {8}, "010", "alternate octal"),
    ok("%p1%#o", {0}, "00", "alternate octal of 0 is two zeros"),
    ok("%p1%#.3o", {8}, "010", "the leading zero counts against the precision"),
    ok("%p1%#x%p1%#X", {255}, "0xff0XFF", "alternate hexadecimal"),
    ok("%p1%#x", {0}, "0", "alternate hexadecimal of 0 has no prefix"),
    ok("%p1%#.4x", {255}, "0x00ff", "precision after the prefix"),
    ok("%p1%8.3x", {255}, "     0ff", "width and precision"),
    ok("%p1%:-#6x|", {255}, "0xff  |", "flags in any order"),
    ok("%p1%05d", {42}, "   42", "a leading 0 is a width digit, not zero padding"),
    ok("%p1%.d", {42}, "42", "empty precision"),
    err("%p1%5-d", {42}, "invalid format specifier", "flag after the width"),
    err("%p1%.5.d", {42}, "invalid format specifier", "second precision"),
    err("%p1%:q", {42}, "invalid format specifier", "unknown byte in a specification"),
    err("%p1%65536d", {42}, "format width overflow", "width beyond 16 bits"),
    err("%p1%.65536d", {42}, "format precision overflow", "precision above 65535"),
    err("%p1%.99999999999999999999d", {42}, "format precision overflow", "huge precision"),
    // Unknown codes
    err("%z", {}, "unrecognized format option z", "unknown code"),
    err("%\xe9", {}, "unrecognized format option \xc3\xa9", "a high byte is shown as a character"),
    // Conditions
    ok("%?%p1%t yes%e no%;", {1}, " yes", "true condition"),
    ok("%?%p1%t yes%e no%;", {0}, " no", "false condition"),
    ok("%?%p1%tA%;B", {0}, "B", "false condition without else"),
    ok("%?%p1%t%?%p2%tA%eB%;%eC%;", {1, 1}, "A", "nested, both true"),
    ok("%?%p1%t%?%p2%tA%eB%;%eC%;", {1, 0}, "B", "nested, inner false"),
    ok("%?%p1%t%?%p2%tA%eB%;%eC%;", {0, 1}, "C", "a skipped nested condition is skipped whole"),
    ok("%?%p1%{1}%=%tone%e%p1%{2}%=%ttwo%eother%;", {2}, "two", "else-if chain"),
    ok("%?%p1%{1}%=%tone%e%p1%{2}%=%ttwo%eother%;", {3}, "other", "else-if chain, last branch"),
    ok("%?%p1%t%%;x%;y", {0}, "y", "%% inside a skipped branch is not %;"),
    ok("%?%p1%t%%;x%;y", {1}, "%;xy", "%% inside a taken branch"),
    err("%t", {}, "stack is empty", "%t on an empty stack"),
    ok(kSetaf256, {2}, "\x1b[32m", "256-colour setaf, standard colour"),
    ok(kSetaf256, {9}, "\x1b[91m", "256-colour setaf, bright colour"),
    ok(kSetaf256, {200}, "\x1b[38;5;200m", "256-colour setaf, indexed colour"),
    // Unfinished codes at the end
    ok("abc%", {}, "abc", "lone percent at the end"),
    ok("x%p", {}, "x", "unfinished %p"),
    ok("%{12", {}, "", "unfinished constant"),
    ok("%p1%5", {3}, "", "unfinished specification"),
    ok("%?%p1%tX", {0}, "", "unterminated skipped branch"),
};

TEST(ExpandParameters, Table) {
  for (const Case& c : kCases) {
    ParameterVariables vars;
    auto result = expand_parameters(c.capability, c.params, vars);
    if (c.fails) {
      ASSERT_FALSE(result.ok()) << c.why << ": " << c.capability;
      EXPECT_EQ(result.error(), c.expected) << c.why << ": " << c.capability;
    } else {
      ASSERT_TRUE(result.ok()) << c.why << ": " << c.capability << " -> " << result.error();
      EXPECT_EQ(result.value(), c.expected) << c.why << ": " << c.capability;
    }
  }
}

TEST(ExpandParameters, LargestWidthIsAccepted) {
  ParameterVariables vars;
  const std::int32_t params[] = {42};
  auto result = expand_parameters("%p1%65535d", params, vars);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result.value(), std::string(65533, ' ') + "42");
}

TEST(ExpandParameters, ExpansionIsCappedAt64KiB) {
  // Repeated wide fields: 32 KB of description asking for gigabytes.
  std::string wide;
  while (wide.size() < 32 * 1024) wide += "%p1%65535d";
  struct Row {
    std::string capability;
    bool fits;
    const char* why;
  } rows[] = {
      {std::string(kMaxExpansionBytes, 'x'), true, "exactly the cap, plain bytes"},
      {std::string(kMaxExpansionBytes + 1, 'x'), false, "one byte over, plain bytes"},
      {"%p1%65535d%p1%1d", true, "one wide field and one more byte"},
      {"%p1%65535d%p1%2d", false, "one wide field and two more bytes"},
      {wide, false, "fields that would expand to about 200 MB"},
  };
  for (const Row& row : rows) {
    ParameterVariables vars;
    const std::int32_t params[] = {7};
    auto result = expand_parameters(row.capability, params, vars);
    if (row.fits) {
      ASSERT_TRUE(result.ok()) << row.why << ": " << result.error();
      EXPECT_LE(result.value().size(), kMaxExpansionBytes) << row.why;
    } else {
      ASSERT_FALSE(result.ok()) << row.why;
      EXPECT_EQ(result.error(), "expansion longer than 65536 bytes") << row.why;
    }
  }
}

TEST(ExpandParameters, VariablesAreTheCallersSet) {
  ParameterVariables vars;
  vars.static_vars[1] = 5;  // B
  auto result = expand_parameters("%gB%d%{3}%Pa%{4}%PZ", {}, vars);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result.value(), "5");
  EXPECT_EQ(vars.dynamic_vars[0], 3);
  EXPECT_EQ(vars.static_vars[25], 4);
}

}  // namespace
}  // namespace runner
