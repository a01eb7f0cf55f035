#pragma once
// Processes as /proc shows them: the state of one, and the members of one
// process group, for tests that prove a child was reaped or a whole group
// was killed. A process can end and be reaped while its file is read; that
// reads as no such process.
#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace veltrane::testing {

struct GroupMember {
  pid_t pid = 0;
  char state = 0;  // as /proc/<pid>/stat shows it: 'Z' for a zombie
  bool zombie() const { return state == 'Z' || state == 'X'; }
};

// The state letter of /proc/<pid>/stat ('Z' for a zombie), or 0 when there
// is no such process.
inline char process_state(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(in, stat)) return 0;  // none, or gone meanwhile
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return 0;
  return stat[close + 2];
}

// The threads of process `pid` (the "Threads:" line of /proc/<pid>/status),
// or 0 when there is no such process.
inline int thread_count(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("Threads:")) {
      std::istringstream rest(line.substr(8));
      int n = 0;
      rest >> n;
      return n;
    }
  }
  return 0;
}

// Every process of group `pgid`, zombies included.
inline std::vector<GroupMember> group_members(pid_t pgid) {
  namespace fs = std::filesystem;
  std::vector<GroupMember> members;
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(it->path() / "stat");
    std::string stat;
    if (!std::getline(in, stat)) continue;  // gone meanwhile
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 1));
    char state = 0;
    long ppid = 0;
    long pgrp = 0;
    rest >> state >> ppid >> pgrp;
    if (pgrp == pgid) members.push_back({static_cast<pid_t>(std::stol(name)), state});
  }
  return members;
}

// How many processes of group `pgid` are alive (zombies not counted).
inline int live_members_of_group(pid_t pgid) {
  int count = 0;
  for (const auto& m : group_members(pgid)) count += m.zombie() ? 0 : 1;
  return count;
}

}  // namespace veltrane::testing
