// outcome_test.cpp - tests of outcome classification and of what a failing body leaves behind.
#include "runner/outcome.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "runner/run_test_support.h"

namespace runner {
namespace {

using namespace testing_support;

TEST(Outcome, Classification) {
  TestDescriptor d = make_entry("t", pass).desc;
  TimeOptions ensure;
  ensure.ensure_time = true;
  auto text = [](const char* t) { return std::optional<FailurePayload>(FailurePayload::of_text(t)); };
  const std::optional<FailurePayload> none;
  const std::optional<FailurePayload> opaque = FailurePayload::of_type("type 0xab");
  struct Row {
    ExpectFailure expect;
    std::optional<FailurePayload> failure;
    std::optional<Duration> duration;
    std::optional<TimeOptions> time;
    TestOutcome outcome;
    const char* why;
  } rows[] = {
      {ExpectFailure::no(), none, {}, {}, TestOutcome::ok(), "passes"},
      {ExpectFailure::no(), text("x"), {}, {}, TestOutcome::failed("x"), "fails, keeping its failure text"},
      {ExpectFailure::no(), opaque, {}, {},
       TestOutcome::failed("the test threw a value that carries no text (type 0xab)"),
       "fails with a payload that is not text"},
      {ExpectFailure::yes(), text("x"), {}, {}, TestOutcome::ok(), "expected failure"},
      {ExpectFailure::yes(), opaque, {}, {}, TestOutcome::ok(), "any payload will do"},
      {ExpectFailure::yes(), none, {}, {},
       TestOutcome::failed_with_message("test did not panic as expected at tests/fake.cpp:3:4"),
       "did not fail"},
      {ExpectFailure::yes_with_text("bro"), text("it broke"), {}, {}, TestOutcome::ok(),
       "text contained"},
      {ExpectFailure::yes_with_text("x\"y"), text("a\nb"), {}, {},
       TestOutcome::failed_with_message("panic did not contain expected string\n"
                                        "      panic message: \"a\\nb\"\n"
                                        " expected substring: \"x\\\"y\""),
       "text not contained, both quoted"},
      {ExpectFailure::yes_with_text("x"), opaque, {}, {},
       TestOutcome::failed_with_message("expected panic with string value,\n"
                                        " found non-string value: `type 0xab`\n"
                                        "     expected substring: \"x\""),
       "non-text payload"},
      {ExpectFailure::no(), none, Duration(1s), ensure, TestOutcome::time_limit_exceeded(),
       "exactly the integration critical time"},
      {ExpectFailure::no(), none, Duration(999ms), ensure, TestOutcome::ok(), "just under it"},
      {ExpectFailure::no(), none, Duration(5s), TimeOptions{}, TestOutcome::ok(),
       "reported, not enforced"},
      {ExpectFailure::no(), text("x"), Duration(5s), ensure, TestOutcome::failed("x"),
       "a failure stays a failure"},
  };
  for (const Row& row : rows) {
    d.expect_failure = row.expect;
    EXPECT_EQ(classify_outcome(d, row.failure, row.duration, row.time), row.outcome) << row.why;
  }
  d.expect_failure = ExpectFailure::yes();
  d.source_file.clear();
  EXPECT_EQ(classify_outcome(d, none, {}, {}).message, "test did not panic as expected");
}

TEST(Outcome, NonTextExceptionHasAStableTypeIdentity) {
  TestDescriptor d = make_entry("t", pass).desc;
  testing::internal::CaptureStderr();
  auto a = call_body([]() -> BodyResult { throw 42; }, d);
  auto b = call_body([]() -> BodyResult { throw 7; }, d);
  auto c = call_body([]() -> BodyResult { throw std::runtime_error("boom"); }, d);
  (void)testing::internal::GetCapturedStderr();
  ASSERT_TRUE(a && b && c);
  EXPECT_FALSE(a->is_text);
  EXPECT_EQ(a->type_id, b->type_id);
  EXPECT_EQ(a->type_id.size(), std::string("type 0x").size() + 32);
  EXPECT_TRUE(c->is_text);
  EXPECT_EQ(c->text, "boom");
}

}  // namespace
}  // namespace runner
