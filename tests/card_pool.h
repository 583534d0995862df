// card_pool.h - the machine's K310 cards, shared by the tests of this run
// and by every other process that takes the same cards' locks.
//
// A test takes one card before its first runner starts and keeps it until
// its body ends (runner/runtime/test_scope.h): the first card, in the
// pool's order, that no test of this run holds and whose lock file no other
// process holds. When every card is taken it waits: woken at once by a card
// given back here, and looking again every kOtherProcessPoll for one that
// another process gave back.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runner/runtime/io_error.h"

namespace suite {

/// How often a waiting test looks for a card another process gave back.
inline constexpr std::chrono::milliseconds kOtherProcessPoll{50};

/// Whether `id` is a card id: 1 to 32 letters, digits, '.', '_' or '-'.
bool valid_card_id(std::string_view id);

/// The card ids of `list` (separated by commas), or none when one is not a
/// card id or repeats one before it.
std::optional<std::vector<std::string>> parse_card_list(std::string_view list);

class CardPool;

/// One card taken from the pool, and the exclusive lock on its lock file;
/// both are given back when the object goes.
class Card {
 public:
  ~Card();
  Card(const Card&) = delete;
  Card& operator=(const Card&) = delete;

  const std::string& id() const;
  /// The locked descriptor (a runner given a copy holds the lock too).
  int fd() const { return fd_; }

 private:
  friend class CardPool;
  Card(CardPool& pool, std::size_t index, int fd) : pool_(pool), index_(index), fd_(fd) {}
  CardPool& pool_;
  std::size_t index_;
  int fd_;
};

class CardPool {
 public:
  /// The cards `ids`, whose lock files are `lock_dir`/k310-{id}.lock.
  CardPool(std::vector<std::string> ids, std::string lock_dir);
  CardPool(const CardPool&) = delete;
  CardPool& operator=(const CardPool&) = delete;

  /// Waits for a free card and takes it. While the pool has a card that is
  /// not in `avoid` (the cards a retried test failed on), only such a card
  /// is taken, waiting for one when they are all busy. The error of a lock
  /// file that cannot be opened (created when missing, close-on-exec, never
  /// through a symbolic link) or locked.
  runner::IoResult<std::unique_ptr<Card>> take(const std::vector<std::string>& avoid = {});

  const std::vector<std::string>& ids() const { return ids_; }
  const std::string& lock_dir() const { return lock_dir_; }

 private:
  friend class Card;
  /// A card's lock taken without waiting: the descriptor, -1 when another
  /// process holds it, or the error.
  runner::IoResult<int> try_lock(std::size_t index) const;
  void give_back(std::size_t index);

  std::vector<std::string> ids_;
  std::string lock_dir_;
  std::mutex mutex_;
  std::condition_variable given_back_;
  std::vector<bool> held_;  // by a test of this run
};

}  // namespace suite
