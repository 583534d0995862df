// database_test.cpp - checks the reader against the system's terminfo database and its own tools:
// every compiled description must parse and agree with `infocmp`, and setaf
// must expand to the bytes `tput` writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "runner/term/compiled_parser.h"
#include "runner/term/padding.h"
#include "runner/term/parameters.h"
#include "runner/term/test_support.h"

namespace runner {
namespace {

using term_test::run_shell;
using term_test::shell_quote;

struct DatabaseFile {
  std::string root;  // the database directory
  std::string name;  // the terminal type: the file's name
  std::string path;
};

/// Every description file {root}/{dir}/{name} of the system databases.
std::vector<DatabaseFile> database_files() {
  std::vector<DatabaseFile> files;
  for (const char* root : {"/usr/share/terminfo", "/lib/terminfo", "/etc/terminfo"}) {
    std::error_code ec;
    for (const auto& dir : std::filesystem::directory_iterator(root, ec)) {
      if (!dir.is_directory()) continue;  // e.g. a README beside the letter directories
      for (const auto& file : std::filesystem::directory_iterator(dir.path(), ec)) {
        if (file.is_regular_file()) {
          files.push_back({root, file.path().filename().string(), file.path().string()});
        }
      }
    }
  }
  std::sort(files.begin(), files.end(),
            [](const DatabaseFile& a, const DatabaseFile& b) { return a.path < b.path; });
  return files;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

/// Decodes a string value as infocmp writes it (terminfo source escapes).
std::string unescape(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '^' && i + 1 < text.size()) {
      const char n = text[++i];
      out.push_back(n == '?' ? '\x7f' : static_cast<char>(n & 0x1f));
    } else if (c == '\\' && i + 1 < text.size()) {
      const char n = text[++i];
      switch (n) {
        case 'E': case 'e': out.push_back('\x1b'); break;
        case 'n': case 'l': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 's': out.push_back(' '); break;
        case 'a': out.push_back('\a'); break;
        default:
          if (n >= '0' && n <= '7') {
            int value = 0, digits = 0;
            for (--i; digits < 3 && i + 1 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '7';
                 ++digits) {
              value = value * 8 + (text[++i] - '0');
            }
            // \0 stands for 0x80, since a NUL cannot be stored.
            out.push_back(value == 0 ? '\x80' : static_cast<char>(value));
          } else {
            out.push_back(n);  // \\ \, \: \^
          }
      }
    } else {
      out.push_back(c);
    }
  }
  return out;
}

/// infocmp's view of a description, parsed from `infocmp -1 -I`.
struct PeerView {
  std::vector<std::string> names;
  std::map<std::string, bool, std::less<>> booleans;
  std::map<std::string, std::uint32_t, std::less<>> numbers;
  std::map<std::string, std::string, std::less<>> strings;
};

PeerView parse_infocmp(const std::string& text) {
  PeerView view;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] == '#') continue;
    if (!line.empty() && line.back() == ',') line.pop_back();
    if (line[0] != '\t') {
      for (std::size_t start = 0;;) {
        const std::size_t bar = line.find('|', start);
        view.names.push_back(line.substr(start, bar - start));
        if (bar == std::string::npos) break;
        start = bar + 1;
      }
      continue;
    }
    line.erase(0, 1);
    const std::size_t mark = line.find_first_of("=#@");
    const std::string name = line.substr(0, mark);
    if (mark == std::string::npos) {
      view.booleans[name] = true;
    } else if (line[mark] == '#') {
      view.numbers[name] = static_cast<std::uint32_t>(std::stoul(line.substr(mark + 1), nullptr, 0));
    } else if (line[mark] == '=') {
      view.strings[name] = unescape(std::string_view(line).substr(mark + 1));
    }
    // "name@" (cancelled) does not occur in compiled system descriptions.
  }
  return view;
}

/// Sets aside the differences that are not disagreements. infocmp lists the
/// pairs of "acsc" sorted, and leaves out cancelled capabilities, which the
/// reader keeps: the string offset 0xFFFE as an empty string and the number
/// -2 as 65534 (or 4294967294 in the wide format). Returns how many cancelled
/// capabilities were removed from `ours`.
std::size_t forget_cancelled(TerminalDescription& ours, PeerView& peer) {
  auto sorted_pairs = [](const std::string& acsc) {
    std::vector<std::string> pairs;
    for (std::size_t i = 0; i < acsc.size(); i += 2) pairs.push_back(acsc.substr(i, 2));
    std::sort(pairs.begin(), pairs.end());
    return pairs;
  };
  if (ours.strings.contains("acsc") && peer.strings.contains("acsc") &&
      sorted_pairs(ours.strings["acsc"]) == sorted_pairs(peer.strings["acsc"])) {
    peer.strings["acsc"] = ours.strings["acsc"];
  }
  std::size_t removed = std::erase_if(ours.strings, [&peer](const auto& cap) {
    return cap.second.empty() && !peer.strings.contains(cap.first);
  });
  removed += std::erase_if(ours.numbers, [&peer](const auto& cap) {
    return (cap.second == 0xFFFE || cap.second == 0xFFFFFFFE) && !peer.numbers.contains(cap.first);
  });
  return removed;
}

const std::vector<std::int32_t> kColors = {0, 1, 2,  3,  4,  5,  6,  7,   8,   9,  10,
                                           11, 12, 13, 14, 15, 16, 88, 231, 255, 256};

/// What the peers print for one description: infocmp's listing, and what
/// tput writes for its requests (one after the other), when it has any.
struct PeerOutput {
  std::optional<std::string> infocmp;
  std::optional<std::string> tput;
};

/// The tput requests for a description: setaf for every colour of kColors
/// when it has setaf, then sgr0 when it has that.
std::string tput_requests(const TerminalDescription& desc) {
  std::string requests;
  if (desc.strings.contains("setaf")) {
    for (std::int32_t n : kColors) requests += "setaf " + std::to_string(n) + "\n";
  }
  if (desc.strings.contains("sgr0")) requests += "sgr0\n";
  return requests;
}

/// Runs the peers for every file in one shell: one infocmp and one `tput -S`
/// per description, so a large database stays quick. Results are in the
/// order of `files`; an entry is empty when its program failed.
std::vector<PeerOutput> run_peers(const std::vector<DatabaseFile>& files,
                                  const std::vector<std::string>& requests) {
  const std::string script =
      "while [ $# -gt 0 ]; do\n"
      "  TERMINFO=\"$1\" infocmp -1 -I \"$2\" 2>/dev/null; printf '\\n@@qel-term@@ %d\\n' $?\n"
      "  if [ -n \"$3\" ]; then\n"
      "    printf '%s' \"$3\" | TERMINFO=\"$1\" tput -T \"$2\" -S 2>/dev/null\n"
      "    printf '\\n@@qel-term@@ %d\\n' $?\n"
      "  fi\n"
      "  shift 3\n"
      "done\n";
  std::string command = "env -u TERMINFO_DIRS sh -c " + shell_quote(script) + " sh";
  for (std::size_t i = 0; i < files.size(); ++i) {
    command += " " + shell_quote(files[i].root) + " " + shell_quote(files[i].name) + " " +
               shell_quote(requests[i]);
  }
  auto out = run_shell(command);
  std::vector<PeerOutput> peers(files.size());
  if (!out) return peers;

  const std::string marker = "\n@@qel-term@@ ";
  std::size_t pos = 0;
  // The next piece of output and whether its program succeeded.
  auto next = [&]() -> std::optional<std::string> {
    const std::size_t end = out->find(marker, pos);
    if (end == std::string::npos) return std::nullopt;
    const std::size_t eol = out->find('\n', end + marker.size());
    const bool succeeded = out->compare(end + marker.size(), eol - end - marker.size(), "0") == 0;
    std::string piece = out->substr(pos, end - pos);
    pos = eol == std::string::npos ? out->size() : eol + 1;
    return succeeded ? std::optional<std::string>(std::move(piece)) : std::nullopt;
  };
  for (std::size_t i = 0; i < files.size(); ++i) {
    peers[i].infocmp = next();
    if (!requests[i].empty()) peers[i].tput = next();
  }
  return peers;
}

TEST(SystemDatabase, AgreesWithInfocmpAndTput) {
  if (!term_test::have_program("infocmp") || !term_test::have_program("tput")) {
    GTEST_SKIP() << "infocmp or tput is not installed";
  }
  const std::vector<DatabaseFile> files = database_files();
  if (files.empty()) GTEST_SKIP() << "no compiled descriptions in the system database";

  std::vector<TerminalDescription> parsed_files;
  std::vector<std::string> requests;
  for (const DatabaseFile& file : files) {
    auto parsed = parse_compiled_description(read_file(file.path));
    ASSERT_TRUE(parsed.ok()) << file.path << ": " << parsed.error();
    requests.push_back(tput_requests(parsed.value()));
    parsed_files.push_back(std::move(parsed.value()));
  }
  const std::vector<PeerOutput> peers = run_peers(files, requests);

  std::size_t agreed = 0, cancelled = 0, with_setaf = 0, padded = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i].path);
    TerminalDescription& ours = parsed_files[i];
    ASSERT_TRUE(peers[i].infocmp.has_value()) << "infocmp failed";
    PeerView peer = parse_infocmp(*peers[i].infocmp);
    // Every standard capability, not only the ones the runner looks up: this
    // also checks the positions of the name tables.
    cancelled += forget_cancelled(ours, peer);
    EXPECT_EQ(ours.names, peer.names);
    EXPECT_EQ(ours.booleans, peer.booleans);
    EXPECT_EQ(ours.numbers, peer.numbers);
    EXPECT_EQ(ours.strings, peer.strings);
    if (ours.names == peer.names && ours.booleans == peer.booleans &&
        ours.numbers == peer.numbers && ours.strings == peer.strings) {
      ++agreed;
    }

    if (requests[i].empty()) continue;
    ASSERT_TRUE(peers[i].tput.has_value()) << "tput failed";
    // What the runner writes: each capability expanded, its padding removed.
    // tput leaves padding out too, so the bytes must be the same.
    std::string written;
    std::string per_request;  // for the failure message
    auto expand = [&](const char* name, std::span<const std::int32_t> params, std::string label) {
      ParameterVariables vars;
      auto expanded = expand_parameters(ours.strings.at(name), params, vars);
      ASSERT_TRUE(expanded.ok()) << label << ": " << expanded.error();
      if (expanded.value().find("$<") != std::string::npos) ++padded;
      written += strip_padding(expanded.value());
      per_request += "\n  " + label + ": " + expanded.value();
    };
    if (ours.strings.contains("setaf")) {
      ++with_setaf;
      for (const std::int32_t& color : kColors) expand("setaf", {&color, 1}, "setaf " + std::to_string(color));
    }
    if (ours.strings.contains("sgr0")) expand("sgr0", {}, "sgr0");
    EXPECT_EQ(written, *peers[i].tput) << "our expansions:" << per_request;
  }
  std::cout << "[ database ] " << files.size() << " descriptions parsed, " << agreed
            << " agree with infocmp on every standard capability (" << cancelled
            << " cancelled capabilities set aside); " << with_setaf
            << " have setaf, expanded for " << kColors.size() << " colours each as tput does; "
            << padded << " expansions of setaf or sgr0 carried padding, removed as tput does\n";
}

}  // namespace
}  // namespace runner
