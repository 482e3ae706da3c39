#include "window/process_tree.h"

#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

namespace orv::testing {

namespace {

struct Stat {
  char state = '?';
  pid_t parent = 0;
  unsigned long long start = 0;
};

// Fields of /proc/PID/stat; the name in parentheses may hold blanks, so the
// fields are counted from its closing parenthesis.
std::optional<Stat> ReadStat(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  size_t paren = line.rfind(')');
  if (paren == std::string::npos) return std::nullopt;
  std::istringstream fields(line.substr(paren + 2));
  Stat stat;
  std::string skip;
  fields >> stat.state >> stat.parent;
  for (int field = 5; field < 22; ++field) fields >> skip;  // up to starttime
  fields >> stat.start;
  if (!fields) return std::nullopt;
  return stat;
}

std::string Program(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
  std::string argv0;
  std::getline(in, argv0, '\0');
  return std::filesystem::path(argv0).filename();
}

}  // namespace

std::vector<TreeProcess> Descendants(pid_t root) {
  std::multimap<pid_t, pid_t> children;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::string name = entry.path().filename();
    if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
    pid_t pid = std::stoi(name);
    if (std::optional<Stat> stat = ReadStat(pid)) children.emplace(stat->parent, pid);
  }
  std::vector<TreeProcess> found;
  std::vector<pid_t> todo = {root};
  while (!todo.empty()) {
    pid_t parent = todo.back();
    todo.pop_back();
    auto [begin, end] = children.equal_range(parent);
    for (auto it = begin; it != end; ++it) {
      std::optional<Stat> stat = ReadStat(it->second);
      if (!stat) continue;  // gone meanwhile
      found.push_back({it->second, Program(it->second), stat->start});
      todo.push_back(it->second);
    }
  }
  return found;
}

bool StillRuns(const TreeProcess& process) {
  std::optional<Stat> stat = ReadStat(process.pid);
  return stat && stat->start == process.start && stat->state != 'Z' && stat->state != 'X';
}

}  // namespace orv::testing
