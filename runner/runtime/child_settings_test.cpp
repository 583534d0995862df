// child_settings_test.cpp - the output routing and the published child settings.
#include "runner/runtime/child_settings.h"

#include <gtest/gtest.h>


namespace runner {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;

TEST(ChildSettings, OutputRoutingFollowsFormatAndCapture) {
  using enum ChildOutput;
  struct Case {
    ChildOutput requested;
    bool machine_report;
    bool capture;
    ChildOutput routing;
  } cases[] = {
      {Inherit, false, true, Inherit},  {Inherit, true, true, Stderr},   {Stderr, false, true, Stderr},
      {Stderr, true, true, Stderr},     {Capture, false, true, Capture}, {Capture, true, true, Capture},
      // Without capture the setting is not used: the machine stream still stays clean.
      {Capture, false, false, Inherit}, {Capture, true, false, Stderr},  {Stderr, false, false, Inherit},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(child_output_routing(c.requested, c.machine_report, c.capture), c.routing)
        << static_cast<int>(c.requested) << " " << c.machine_report << " " << c.capture;
  }
}

TEST(ChildSettings, PublishedForTheProcess) {
  const ChildSettings before = child_settings();
  publish_child_settings({seconds(3), milliseconds(7), ChildOutput::Capture});
  EXPECT_EQ(child_settings(), (ChildSettings{seconds(3), milliseconds(7), ChildOutput::Capture}));
  publish_child_settings({});
  EXPECT_EQ(child_settings(), ChildSettings{});
  publish_child_settings(before);
}

}  // namespace
}  // namespace runner
