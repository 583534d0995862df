// test_scope.h - what the running test holds until its body has ended (a
// card of the machine's pool, say), and the card its reports name.
//
// The runner installs one TestScope around each test body, on the thread
// that runs it; code the body calls on that thread hands it what must live
// exactly as long as the test (hold_until_test_end) and names the card the
// test runs on (set_test_card).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace runner {

/// The scope of one test body on the calling thread. Not copyable.
class TestScope {
 public:
  /// `avoid_cards`: the cards of the test's earlier failed tries, which a
  /// card pool passes over while it has another (cards_to_avoid).
  explicit TestScope(std::vector<std::string> avoid_cards = {});
  /// Gives back what the test held, the newest first.
  ~TestScope();
  TestScope(const TestScope&) = delete;
  TestScope& operator=(const TestScope&) = delete;

  /// The card the test named, if it named one.
  const std::optional<std::string>& card() const { return card_; }

 private:
  friend void hold_until_test_end(const void* key, std::shared_ptr<void> held);
  friend void set_test_card(std::string id);
  friend std::shared_ptr<void> held_for_test(const void* key);
  friend const std::vector<std::string>& cards_to_avoid();

  TestScope* outer_;
  std::vector<std::pair<const void*, std::shared_ptr<void>>> held_;
  std::optional<std::string> card_;
  std::vector<std::string> avoid_cards_;
};

/// Keeps `held` under `key` (an address of the caller's) until the running
/// test's body ends; outside a test, until the calling thread ends.
void hold_until_test_end(const void* key, std::shared_ptr<void> held);

/// The newest item held under `key` by the running test (outside a test: by
/// the calling thread); null when there is none.
std::shared_ptr<void> held_for_test(const void* key);

/// Names the card the running test holds (nothing outside a test), in its
/// try's trace record too while one is recorded (trace_recorder.h).
void set_test_card(std::string id);

/// The cards the running test failed on in its earlier tries, oldest first
/// (none outside a test, and on a first try).
const std::vector<std::string>& cards_to_avoid();

}  // namespace runner
