// status_line.cpp - drawing and erasing the status line beside the report's pending text.
#include "runner/term/status_line.h"

#include <sys/ioctl.h>

#include <utility>

#include "runner/runtime/lock_within.h"
#include "runner/runtime/utf8.h"
#include "runner/term/lookup.h"
#include "runner/term/padding.h"
#include "runner/term/parameters.h"

namespace runner {

IoStatus StatusLineSink::Tap::write(std::string_view bytes) {
  IoStatus written = terminal_.write(bytes);
  const std::size_t feed = bytes.rfind('\n');
  if (feed != std::string_view::npos) {
    pending.clear();
    too_long = false;
    bytes.remove_prefix(feed + 1);
  }
  if (too_long || pending.size() + bytes.size() > kLongestPending) {
    pending.clear();
    too_long = true;
  } else {
    pending.append(bytes);
  }
  return written;
}

StatusLineSink::StatusLineSink(ByteSink& terminal, Sequences sequences, std::function<std::size_t()> columns)
    : terminal_(terminal), sequences_(std::move(sequences)), columns_(std::move(columns)), tap_(terminal) {}

void StatusLineSink::measure(std::string_view text) {
  const std::size_t feed = text.rfind('\n');
  if (feed != std::string_view::npos) {
    pending_columns_ = 0;
    text.remove_prefix(feed + 1);
  }
  if (!pending_columns_) return;
  if (text.size() > kLongestPending) {  // not kept, so not measured (a large captured output)
    pending_columns_.reset();
    return;
  }
  const std::optional<std::size_t> columns = columns_at_most(text);
  pending_columns_ = columns ? std::optional(*pending_columns_ + *columns) : std::nullopt;
}

IoStatus StatusLineSink::erase_locked() {
  if (!drawn_) return {};
  drawn_ = false;
  shown_.clear();
  return terminal_.write(sequences_.carriage_return + sequences_.clear_to_end + tap_.pending);
}

IoStatus StatusLineSink::write(std::string_view bytes) {
  std::lock_guard lock(mutex_);
  if (IoStatus s = erase_locked(); !s) return s;
  measure(bytes);
  return report_->write(bytes);
}

IoStatus StatusLineSink::flush() {
  std::lock_guard lock(mutex_);
  return report_->flush();
}

IoStatus StatusLineSink::write_colored(std::string_view text, unsigned color) {
  std::lock_guard lock(mutex_);
  if (IoStatus s = erase_locked(); !s) return s;
  measure(text);
  return report_->write_colored(text, color);
}

bool StatusLineSink::draw(const std::function<std::string(std::size_t columns)>& compose) {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  const std::size_t width = columns_();
  std::string text;
  // A space apart from the pending text, unless it ends with one.
  const std::string_view pending = tap_.pending;
  const std::size_t gap = !pending.empty() && pending.back() != ' ' ? 1 : 0;
  if (pending_columns_ && !tap_.too_long && width > *pending_columns_ + gap + kLeastColumns) {
    text = printable_text(compose(width - *pending_columns_ - gap - 1));
  }
  if (text.empty()) {
    closed_ = !erase_locked();
    return false;
  }
  // Cut to the columns, a character at a time from the end.
  const std::size_t room = width - *pending_columns_ - gap - 1;
  while (columns_at_most(text).value_or(0) > room) {
    while ((static_cast<unsigned char>(text.back()) & 0xC0) == 0x80) text.pop_back();
    text.pop_back();
  }
  if (drawn_ && text == shown_) return true;
  const std::string& cr = sequences_.carriage_return;
  const std::string line =
      cr + sequences_.clear_to_end + tap_.pending + std::string(gap, ' ') + text + cr + tap_.pending;
  if (IoStatus s = terminal_.write(line); !s || !terminal_.flush()) {
    closed_ = true;
    drawn_ = false;
    return false;
  }
  shown_ = std::move(text);
  drawn_ = true;
  return true;
}

IoStatus StatusLineSink::erase() {
  std::lock_guard lock(mutex_);
  return erase_locked();
}

bool StatusLineSink::close(std::chrono::milliseconds patience) {
  const std::unique_lock lock = lock_within(mutex_, patience);
  if (!lock.owns_lock()) return false;
  closed_ = true;
  (void)erase_locked();
  return true;
}

bool StatusLineSink::drawn() const {
  std::lock_guard lock(mutex_);
  return drawn_;
}

namespace {

// A capability without parameters as its bytes, or nothing.
std::optional<std::string> expanded(const TerminalDescription& desc, std::string_view name) {
  const auto found = desc.strings.find(name);
  if (found == desc.strings.end()) return std::nullopt;
  ParameterVariables vars;
  TextResult<std::string> text = expand_parameters(found->second, {}, vars);
  if (!text) return std::nullopt;
  std::string bytes = strip_padding(text.value());
  if (bytes.empty()) return std::nullopt;
  return bytes;
}

constexpr std::size_t kColumnsWithoutASize = 80;

}  // namespace

std::unique_ptr<StatusLineSink> open_status_line(const Environment& env, ByteSink& terminal, int fd) {
  TextResult<TerminalDescription> loaded = load_terminal_description(env);
  if (!loaded) return nullptr;
  std::optional<std::string> cr = expanded(loaded.value(), "cr");
  std::optional<std::string> el = expanded(loaded.value(), "el");
  if (!cr || !el) return nullptr;
  const auto cols = loaded.value().numbers.find("cols");
  const std::size_t described =
      cols != loaded.value().numbers.end() && cols->second > 0 ? cols->second : kColumnsWithoutASize;
  auto columns = [fd, described]() -> std::size_t {
    winsize size{};
    if (fd >= 0 && ::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return described;
  };
  return std::make_unique<StatusLineSink>(terminal, StatusLineSink::Sequences{std::move(*cr), std::move(*el)},
                                          std::move(columns));
}

}  // namespace runner
