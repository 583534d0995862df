// captured_bytes.cpp - a byte buffer that grows without a second copy.
#include "runner/runtime/captured_bytes.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <ostream>

namespace runner {

CapturedBytes::~CapturedBytes() { std::free(data_); }

void CapturedBytes::append(std::string_view bytes) {
  if (bytes.empty()) return;
  if (bytes.size() > capacity_ - size_) grow(size_ + bytes.size());
  std::memcpy(data_ + size_, bytes.data(), bytes.size());
  size_ += bytes.size();
}

void CapturedBytes::prepend(std::string_view bytes) {
  if (bytes.empty()) return;
  if (bytes.size() > capacity_ - size_) grow(size_ + bytes.size());
  std::memmove(data_ + bytes.size(), data_, size_);
  std::memcpy(data_, bytes.data(), bytes.size());
  size_ += bytes.size();
}

void CapturedBytes::grow(std::size_t at_least) {
  // Doubling keeps appends amortised constant; the room past size_ is never
  // touched, so it costs address space, not memory.
  const std::size_t capacity = std::max({at_least, capacity_ * 2, std::size_t{64}});
  for (;;) {
    if (void* grown = std::realloc(data_, capacity)) {
      data_ = static_cast<char*>(grown);
      capacity_ = capacity;
      return;
    }
    const std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}

std::ostream& operator<<(std::ostream& out, const CapturedBytes& bytes) { return out << bytes.view(); }

}  // namespace runner
