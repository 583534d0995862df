// signal_name_test.cpp - the signal names against the C library's.
#include "runner/runtime/signal_name.h"

#include <signal.h>
#include <string.h>

#include <gtest/gtest.h>

#include <string>

namespace runner {
namespace {

TEST(SignalName, TheClassicSignalsAsTheCLibraryNamesThemAndNothingElse) {
  for (int s = -1; s <= 70; ++s) {
    const char* abbrev = sigabbrev_np(s);
    const std::string library = abbrev != nullptr ? "SIG" + std::string(abbrev) : "";
    const std::string_view name = signal_name(s);
    if (s == SIGIO) {
      // The C library gives this number its other name.
      EXPECT_EQ(name, "SIGIO");
      EXPECT_EQ(library, "SIGPOLL");
    } else {
      EXPECT_EQ(name, library) << s;
      EXPECT_EQ(name.empty(), s < 1 || s > 31) << s;
    }
  }
}

}  // namespace
}  // namespace runner
