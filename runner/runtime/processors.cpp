// processors.cpp - affinity mask and cgroup CPU quota.
#include "runner/runtime/processors.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <string_view>
#include <vector>

#include "runner/runtime/decimal.h"

namespace runner {
namespace {

std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return text.str();
}

std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  for (std::size_t at = 0;;) {
    const std::size_t end = text.find(sep, at);
    parts.push_back(text.substr(at, end == std::string_view::npos ? end : end - at));
    if (end == std::string_view::npos) return parts;
    at = end + 1;
  }
}

bool lists(std::string_view comma_list, std::string_view item) {
  const auto items = split(comma_list, ',');
  return std::find(items.begin(), items.end(), item) != items.end();
}

/// Undoes the octal escapes (\040 for a space) of a mountinfo path.
std::string unescape(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 3 < text.size() &&
        std::all_of(text.begin() + i + 1, text.begin() + i + 4, [](char c) { return c >= '0' && c <= '7'; })) {
      out += static_cast<char>((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 + (text[i + 3] - '0'));
      i += 3;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::optional<std::uint64_t> number(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  return parse_decimal(text).value;
}

/// Whole processors a quota allows, or nothing for no limit.
std::optional<std::size_t> processors_of(std::optional<std::uint64_t> quota,
                                         std::optional<std::uint64_t> period) {
  if (!quota || !period || *period == 0) return std::nullopt;
  return static_cast<std::size_t>(std::max<std::uint64_t>(*quota / *period, 1));
}

std::optional<std::size_t> v2_limit(const std::string& dir) {
  const auto text = read_file(dir + "/cpu.max");
  if (!text) return std::nullopt;
  const auto fields = split(*text, ' ');
  if (fields.size() != 2 || fields[0] == "max") return std::nullopt;
  return processors_of(number(fields[0]), number(fields[1]));
}

std::optional<std::size_t> v1_limit(const std::string& dir) {
  const auto quota = read_file(dir + "/cpu.cfs_quota_us");
  const auto period = read_file(dir + "/cpu.cfs_period_us");
  if (!quota || !period) return std::nullopt;  // "-1" (no limit) is not a number either
  return processors_of(number(*quota), number(*period));
}

/// Where a process's cgroup of one hierarchy lives, and which files to read.
struct Hierarchy {
  bool v2 = false;
  std::string path;        // the process's cgroup, from proc/self/cgroup
  std::string mount_root;  // the part of the hierarchy mounted, from mountinfo
  std::string mount_point;
};

std::optional<Hierarchy> find_hierarchy(const std::string& root) {
  const auto cgroups = read_file(root + "/proc/self/cgroup");
  const auto mounts = read_file(root + "/proc/self/mountinfo");
  if (!cgroups || !mounts) return std::nullopt;
  std::optional<Hierarchy> v1, v2;
  for (std::string_view line : split(*cgroups, '\n')) {
    const std::size_t first = line.find(':');
    const std::size_t second = line.find(':', first == std::string_view::npos ? first : first + 1);
    if (second == std::string_view::npos) continue;
    const std::string_view controllers = line.substr(first + 1, second - first - 1);
    const std::string path(line.substr(second + 1));
    if (line.substr(0, first) == "0" && controllers.empty()) {
      v2 = Hierarchy{true, path, {}, {}};
    } else if (lists(controllers, "cpu")) {
      v1 = Hierarchy{false, path, {}, {}};
    }
  }
  for (std::string_view line : split(*mounts, '\n')) {
    const std::size_t dash = line.find(" - ");
    if (dash == std::string_view::npos) continue;
    const auto fields = split(line.substr(0, dash), ' ');
    const auto fs = split(line.substr(dash + 3), ' ');
    if (fields.size() < 5 || fs.size() < 3) continue;
    Hierarchy* found = fs[0] == "cgroup2" && v2 ? &*v2
                       : fs[0] == "cgroup" && v1 && lists(fs[2], "cpu") ? &*v1
                                                                        : nullptr;
    if (found != nullptr && found->mount_point.empty()) {
      found->mount_root = unescape(fields[3]);
      found->mount_point = unescape(fields[4]);
    }
  }
  // A v1 cpu controller holds the quota on hybrid systems.
  for (auto* h : {&v1, &v2}) {
    if (*h && !(*h)->mount_point.empty()) return *h;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::size_t> cgroup_cpu_quota(const std::string& root_dir) {
  std::string root = root_dir;
  while (!root.empty() && root.back() == '/') root.pop_back();
  const auto hierarchy = find_hierarchy(root);
  if (!hierarchy) return std::nullopt;
  std::string relative = hierarchy->path;
  const std::string& mount_root = hierarchy->mount_root;
  if (mount_root != "/" && relative.compare(0, mount_root.size(), mount_root) == 0) {
    relative.erase(0, mount_root.size());
  }
  while (!relative.empty() && relative.back() == '/') relative.pop_back();

  std::optional<std::size_t> tightest;
  const std::string base = root + hierarchy->mount_point;
  for (;;) {
    const std::string dir = base + relative;
    const auto limit = hierarchy->v2 ? v2_limit(dir) : v1_limit(dir);
    if (limit && (!tightest || *limit < *tightest)) tightest = limit;
    if (relative.empty()) break;
    const std::size_t parent = relative.rfind('/');
    relative.erase(parent == std::string::npos ? 0 : parent);
  }
  return tightest;
}

std::optional<std::size_t> available_processors() {
  std::optional<std::size_t> count;
  for (int cpus = 1024; cpus <= (1 << 20) && !count; cpus *= 2) {
    cpu_set_t* set = CPU_ALLOC(cpus);
    if (set == nullptr) break;
    const std::size_t size = CPU_ALLOC_SIZE(cpus);
    CPU_ZERO_S(size, set);
    if (sched_getaffinity(0, size, set) == 0) {
      count = static_cast<std::size_t>(CPU_COUNT_S(size, set));
    } else if (errno != EINVAL) {
      CPU_FREE(set);
      break;
    }
    CPU_FREE(set);
  }
  if (!count || *count == 0) {
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    if (online < 1) return std::nullopt;
    count = static_cast<std::size_t>(online);
  }
  if (const auto quota = cgroup_cpu_quota()) return std::min(*count, *quota);
  return count;
}

namespace {
std::atomic<std::size_t> g_default_workers{0};
}  // namespace

void set_default_worker_count(std::size_t count) { g_default_workers.store(count); }

std::optional<std::size_t> default_worker_count() {
  const std::size_t count = g_default_workers.load();
  if (count == 0) return std::nullopt;
  return count;
}

}  // namespace runner
