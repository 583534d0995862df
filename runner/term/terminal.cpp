// terminal.cpp - colour and reset sequences written through a sink.
#include "runner/term/terminal.h"

#include <utility>

#include "runner/term/lookup.h"
#include "runner/term/padding.h"
#include "runner/term/parameters.h"

namespace runner {
namespace {

unsigned colors_of(const TerminalDescription& desc) {
  if (!desc.strings.contains("setaf") || !desc.strings.contains("setab")) return 0;
  auto colors = desc.numbers.find("colors");
  return colors == desc.numbers.end() ? 0 : colors->second;
}

}  // namespace

TerminalOutput::TerminalOutput(TerminalDescription description, ByteSink& out)
    : description_(std::move(description)), out_(&out), color_count_(colors_of(description_)) {}

IoResult<bool> TerminalOutput::set_foreground(unsigned color) {
  if (color >= 8 && color < 16 && color >= color_count_) color -= 8;
  if (color >= color_count_) return false;
  auto setaf = description_.strings.find("setaf");
  if (setaf == description_.strings.end()) return false;
  // Colour numbers above INT32_MAX cannot occur in practice; they wrap.
  return write_expanded(setaf->second, static_cast<std::int32_t>(color));
}

IoResult<bool> TerminalOutput::reset_style() {
  for (const char* name : {"sgr0", "sgr", "op"}) {
    auto found = description_.strings.find(name);
    if (found != description_.strings.end()) return write_expanded(found->second, std::nullopt);
  }
  return false;
}

IoResult<bool> TerminalOutput::write_expanded(std::string_view capability,
                                              std::optional<std::int32_t> param) {
  ParameterVariables vars;
  std::span<const std::int32_t> params;
  if (param) params = std::span<const std::int32_t>(&*param, 1);
  auto expanded = expand_parameters(capability, params, vars);
  if (!expanded) return IoError::with_message(ErrorKind::InvalidData, expanded.error());
  if (IoStatus written = out_->write(strip_padding(expanded.value())); !written) return written.error();
  return true;
}

std::optional<TerminalOutput> open_described_terminal(const Environment& env, ByteSink& out) {
  auto loaded = load_terminal_description(env);
  if (!loaded) return std::nullopt;
  return TerminalOutput(std::move(loaded.value()), out);
}

}  // namespace runner
