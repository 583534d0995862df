// test_activity.cpp - the running test's activity on its thread, and its waits.
#include "runner/runtime/test_activity.h"

#include <utility>

namespace runner {

namespace {

std::shared_ptr<TestActivity>& thread_activity() {
  thread_local std::shared_ptr<TestActivity> activity;
  return activity;
}

}  // namespace

ActivityScope::ActivityScope(std::shared_ptr<TestActivity> activity)
    : saved_(std::exchange(thread_activity(), std::move(activity))) {}

ActivityScope::~ActivityScope() { thread_activity() = std::move(saved_); }

WaitingForTurn::WaitingForTurn(const char* what) : activity_(thread_activity()), traced_(TraceSpan::Kind::Wait, what) {
  if (activity_) outer_ = activity_->waiting_for_.exchange(what, std::memory_order_acq_rel);
}

WaitingForTurn::~WaitingForTurn() {
  if (activity_) activity_->waiting_for_.store(outer_, std::memory_order_release);
}

}  // namespace runner
