// padding_test.cpp - tests of padding removal, one row per rule of the delay syntax.
#include "runner/term/padding.h"

#include <gtest/gtest.h>

#include <string>

namespace runner {
namespace {

TEST(StripPadding, DelaysGoAndEverythingElseStays) {
  struct Row {
    std::string in;
    std::string out;
    const char* why;
  } rows[] = {
      {"\x1b[m\x0f$<2>", "\x1b[m\x0f", "a plain delay at the end"},
      {"\x1b[H\x1b[J$<50>x", "\x1b[H\x1b[Jx", "a delay in the middle"},
      {"a$<5*>b$<5/>c$<5*/>d$<5/*>e", "abcde", "proportional and mandatory suffixes, in either order"},
      {"a$<2.5>b$<.5>c$<3.>d", "abcd", "one decimal place, or none after the point"},
      {"a$<1>$<2>b", "ab", "delays back to back"},
      {"$<>", "$<>", "no number"},
      {"$<.>", "$<.>", "a point without a digit"},
      {"$<*>", "$<*>", "suffix without a number"},
      {"$<2", "$<2", "not closed"},
      {"$<2x>", "$<2x>", "a stray byte before the close"},
      {"$<2.55>", "$<2.55>", "two decimal places are not a delay"},
      {"$$<2>", "$", "a dollar before a delay stays"},
      {"$5 <2>", "$5 <2>", "no delay marker at all"},
      {"", "", "empty"},
  };
  for (const Row& row : rows) EXPECT_EQ(strip_padding(row.in), row.out) << row.why;
}

}  // namespace
}  // namespace runner
