// gtest_noop.cpp - BENCH_TESTS (default 10000) trivial tests as a GoogleTest binary.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace {
class Noop : public testing::Test {
 public:
  void TestBody() override {}
};
}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  const char* count_text = std::getenv("BENCH_TESTS");
  const std::size_t count = count_text != nullptr ? std::strtoul(count_text, nullptr, 10) : 10000;
  for (std::size_t i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "noop_%05zu", i);
    testing::RegisterTest("Noop", name, nullptr, nullptr, __FILE__, __LINE__,
                          []() -> testing::Test* { return new Noop; });
  }
  return RUN_ALL_TESTS();
}
