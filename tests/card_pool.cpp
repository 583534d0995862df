// card_pool.cpp - taking and giving back the machine's cards.
#include "tests/card_pool.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace suite {

bool valid_card_id(std::string_view id) {
  if (id.empty() || id.size() > 32) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
  });
}

std::optional<std::vector<std::string>> parse_card_list(std::string_view list) {
  std::vector<std::string> ids;
  for (;;) {
    const std::size_t comma = list.find(',');
    const std::string_view id = list.substr(0, comma);
    if (!valid_card_id(id) || std::find(ids.begin(), ids.end(), id) != ids.end()) return std::nullopt;
    ids.emplace_back(id);
    if (comma == std::string_view::npos) return ids;
    list.remove_prefix(comma + 1);
  }
}

Card::~Card() {
  // Released explicitly: a runner's leftover child may hold a copy.
  (void)::flock(fd_, LOCK_UN);
  ::close(fd_);
  pool_.give_back(index_);
}

const std::string& Card::id() const { return pool_.ids_[index_]; }

CardPool::CardPool(std::vector<std::string> ids, std::string lock_dir)
    : ids_(std::move(ids)), lock_dir_(std::move(lock_dir)), held_(ids_.size(), false) {}

runner::IoResult<int> CardPool::try_lock(std::size_t index) const {
  const std::string path = lock_dir_ + "/k310-" + ids_[index] + ".lock";
  // Read-only suffices for flock and lets every user who can read the file
  // share it; never through a symbolic link someone planted in the folder.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK, 0666);
  if (fd < 0) return runner::IoError::last_os_error();
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK) return -1;
    return runner::IoError::os(error);
  }
  return fd;
}

runner::IoResult<std::unique_ptr<Card>> CardPool::take(const std::vector<std::string>& avoid) {
  std::vector<bool> eligible(ids_.size(), true);
  for (std::size_t i = 0; i < ids_.size(); ++i) {
    eligible[i] = std::find(avoid.begin(), avoid.end(), ids_[i]) == avoid.end();
  }
  // A test that failed on every card may take any of them again.
  if (std::find(eligible.begin(), eligible.end(), true) == eligible.end()) eligible.assign(ids_.size(), true);
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    for (std::size_t i = 0; i < ids_.size(); ++i) {
      if (held_[i] || !eligible[i]) continue;
      runner::IoResult<int> locked = try_lock(i);
      if (!locked) return locked.error();
      if (locked.value() < 0) continue;
      held_[i] = true;
      return std::unique_ptr<Card>(new Card(*this, i, locked.value()));
    }
    given_back_.wait_for(lock, kOtherProcessPoll);
  }
}

void CardPool::give_back(std::size_t index) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    held_[index] = false;
  }
  given_back_.notify_all();
}

}  // namespace suite
