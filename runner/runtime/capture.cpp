// capture.cpp - per-thread capture buffers and the std streams that write into them.
#include "runner/runtime/capture.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <iostream>
#include <streambuf>

#include "runner/runtime/byte_sink.h"
#include "runner/runtime/thread_slot.h"

namespace runner {

namespace {

// The tail's storage also has room for the head and the marker in front of
// it, so that settling needs no second copy of the tail.
constexpr std::size_t kTailSpare = kChildOutputHead + 4096;

// The line that stands for `left_out` bytes of child output, after `before`.
std::string left_out_line(std::string_view before, std::size_t left_out) {
  if (left_out == 0) return {};
  const std::string_view start = before.empty() || before.back() == '\n' ? "" : "\n";
  return std::string(start) + "[... " + std::to_string(left_out) + " bytes of runner output left out ...]\n";
}

}  // namespace

void CaptureBuffer::append(std::string_view bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  settle_locked();
  bytes_.append(bytes);
}

void CaptureBuffer::append_child_output(std::string_view bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (child_bytes_ < kChildOutputHead) {
    const std::size_t head = std::min(bytes.size(), kChildOutputHead - child_bytes_);
    bytes_.append(bytes.substr(0, head));
    child_bytes_ += head;
    bytes.remove_prefix(head);
  }
  child_bytes_ += bytes.size();
  if (tail_room_ == 0) {
    left_out_ += bytes.size();
    return;
  }
  if (tail_.size() < tail_room_) {
    tail_.reserve(tail_room_ + kTailSpare);
    const std::size_t fill = std::min(bytes.size(), tail_room_ - tail_.size());
    tail_.append(bytes.substr(0, fill));
    bytes.remove_prefix(fill);
  }
  // A full tail is a ring: the newest bytes take the place of the oldest.
  if (bytes.size() > tail_room_) {
    left_out_ += bytes.size() - tail_room_;
    bytes.remove_prefix(bytes.size() - tail_room_);
  }
  while (!bytes.empty()) {
    const std::size_t n = std::min(bytes.size(), tail_room_ - tail_oldest_);
    std::memcpy(tail_.data() + tail_oldest_, bytes.data(), n);
    left_out_ += n;
    tail_oldest_ = (tail_oldest_ + n) % tail_room_;
    bytes.remove_prefix(n);
  }
}

void CaptureBuffer::settle_locked() {
  if (tail_.empty() && left_out_ == 0) return;
  if (tail_oldest_ != 0) std::rotate(tail_.data(), tail_.data() + tail_oldest_, tail_.data() + tail_.size());
  tail_oldest_ = 0;
  const std::string marker = left_out_line(bytes_, left_out_);
  tail_room_ -= tail_.size();
  left_out_ = 0;
  if (bytes_.size() + marker.size() <= tail_.capacity() - tail_.size()) {
    // Head and marker move in front of the tail, in its own storage.
    tail_.prepend(marker);
    tail_.prepend(bytes_);
    bytes_.swap(tail_);
  } else {
    bytes_.append(marker);
    bytes_.append(tail_);
  }
  tail_ = CapturedBytes();
}

std::string CaptureBuffer::snapshot() const {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::string_view tail(tail_);
  return bytes_.str() + left_out_line(bytes_, left_out_) + std::string(tail.substr(tail_oldest_)) +
         std::string(tail.substr(0, tail_oldest_));
}

CapturedBytes CaptureBuffer::take() {
  std::lock_guard<std::mutex> lock(mutex_);
  settle_locked();
  CapturedBytes out;
  out.swap(bytes_);
  return out;
}

namespace {
ThreadSlot<std::shared_ptr<CaptureBuffer>>& capture_slot() {
  static auto* slot = new ThreadSlot<std::shared_ptr<CaptureBuffer>>();
  return *slot;
}
}  // namespace

std::shared_ptr<CaptureBuffer> current_capture() {
  const std::shared_ptr<CaptureBuffer>* capture = capture_slot().get();
  return capture != nullptr ? *capture : nullptr;
}

void set_current_capture(std::shared_ptr<CaptureBuffer> capture) {
  // A thread that never had a capture needs no storage to have none.
  if (capture || capture_slot().get() != nullptr) capture_slot().set(std::move(capture));
}

namespace {

// An unbuffered stream buffer: each write goes to the writing thread's capture
// when it has one, otherwise straight to the descriptor. Having no buffer of
// its own, it holds no state that threads could race on.
class RoutingStreamBuf final : public std::streambuf {
 public:
  explicit RoutingStreamBuf(int fd) : out_(fd) {}

 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    return put(std::string_view(s, static_cast<std::size_t>(n))) ? n : 0;
  }
  int_type overflow(int_type ch) override {
    if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
    const char c = traits_type::to_char_type(ch);
    return put(std::string_view(&c, 1)) ? ch : traits_type::eof();
  }

 private:
  bool put(std::string_view bytes) {
    if (const std::shared_ptr<CaptureBuffer>* capture = capture_slot().get(); capture && *capture) {
      (*capture)->append(bytes);
      return true;
    }
    return out_.write(bytes).ok();
  }
  FdSink out_;
};

// The routing buffers outlive every StdStreamCapture: threads that a run
// abandoned may still write through them after the streams were restored.
RoutingStreamBuf& routing_out() {
  static RoutingStreamBuf* buf = new RoutingStreamBuf(STDOUT_FILENO);
  return *buf;
}
RoutingStreamBuf& routing_err() {
  static RoutingStreamBuf* buf = new RoutingStreamBuf(STDERR_FILENO);
  return *buf;
}

}  // namespace

struct StdStreamCapture::Impl {
  std::streambuf* saved_cout = nullptr;
  std::streambuf* saved_cerr = nullptr;
  std::streambuf* saved_clog = nullptr;
};

StdStreamCapture::StdStreamCapture() : impl_(std::make_unique<Impl>()) {
  std::cout.flush();
  std::cerr.flush();
  std::clog.flush();
  impl_->saved_cout = std::cout.rdbuf(&routing_out());
  impl_->saved_cerr = std::cerr.rdbuf(&routing_err());
  impl_->saved_clog = std::clog.rdbuf(&routing_err());
}

StdStreamCapture::~StdStreamCapture() {
  std::cout.rdbuf(impl_->saved_cout);
  std::cerr.rdbuf(impl_->saved_cerr);
  std::clog.rdbuf(impl_->saved_clog);
}

}  // namespace runner
