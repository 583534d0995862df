// test_scope.cpp - the per-thread scope of the running test.
#include "runner/runtime/test_scope.h"

#include <utility>

#include "runner/runtime/trace_recorder.h"

namespace runner {

namespace {

thread_local TestScope* t_scope = nullptr;

using Held = std::vector<std::pair<const void*, std::shared_ptr<void>>>;

// Outside any scope: what the thread holds until it ends.
Held& thread_held() {
  thread_local Held held;
  return held;
}

}  // namespace

TestScope::TestScope(std::vector<std::string> avoid_cards) : outer_(t_scope), avoid_cards_(std::move(avoid_cards)) {
  t_scope = this;
}

TestScope::~TestScope() {
  t_scope = outer_;
  while (!held_.empty()) held_.pop_back();
}

void hold_until_test_end(const void* key, std::shared_ptr<void> held) {
  Held& into = t_scope != nullptr ? t_scope->held_ : thread_held();
  into.emplace_back(key, std::move(held));
}

std::shared_ptr<void> held_for_test(const void* key) {
  const Held& from = t_scope != nullptr ? t_scope->held_ : thread_held();
  for (auto it = from.rbegin(); it != from.rend(); ++it) {
    if (it->first == key) return it->second;
  }
  return nullptr;
}

void set_test_card(std::string id) {
  if (t_scope == nullptr) return;
  trace_test_card(id);
  t_scope->card_ = std::move(id);
}

const std::vector<std::string>& cards_to_avoid() {
  static const std::vector<std::string> kNone;
  return t_scope != nullptr ? t_scope->avoid_cards_ : kNone;
}

}  // namespace runner
