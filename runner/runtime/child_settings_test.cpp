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

TEST(ChildSettings, AnOuterLimitIsADeadlineThatLeavesRoomForTheGraceAndTwoSeconds) {
  struct Case {
    nanoseconds outer;
    milliseconds grace;
    nanoseconds room;
  } cases[] = {
      {seconds(3600), milliseconds(5000), seconds(7)},
      {seconds(3600), milliseconds(0), seconds(2)},
      {seconds(10), milliseconds(5000), seconds(5)},  // half the limit is less
      {seconds(1), milliseconds(0), milliseconds(500)},
      {nanoseconds::max(), milliseconds(nanoseconds::max().count() / 1'000'000), nanoseconds::max() / 2},
  };
  for (const Case& c : cases) EXPECT_EQ(outer_limit_room(c.outer, c.grace), c.room) << c.outer.count();

  const ChildSettings before = child_settings();
  publish_child_settings({std::nullopt, milliseconds(1000), ChildOutput::Inherit, seconds(100)});
  const ChildSettings published = child_settings();
  ASSERT_TRUE(published.time_limit.has_value());
  EXPECT_LE(*published.time_limit, seconds(97)) << "100 s less the grace and 2 s, counted from publication";
  EXPECT_GT(*published.time_limit, seconds(90));
  EXPECT_EQ(published.outer_limit, std::nullopt);

  publish_child_settings({seconds(5), milliseconds(1000), ChildOutput::Inherit, seconds(100)});
  EXPECT_EQ(child_settings().time_limit, seconds(5)) << "a time limit of the runners' own wins";
  publish_child_settings({std::nullopt, milliseconds(0), ChildOutput::Inherit, nanoseconds(2)});
  EXPECT_EQ(child_settings().time_limit, nanoseconds(1)) << "a deadline passed leaves the least limit, never none";
  publish_child_settings({std::nullopt, milliseconds(0), ChildOutput::Inherit, nanoseconds::max()});
  EXPECT_GT(*child_settings().time_limit, seconds(1'000'000)) << "the latest deadline is held, not wrapped";
  publish_child_settings(before);
}

}  // namespace
}  // namespace runner
