// The processes a program has started, directly or further down, as /proc
// shows them: to check that none outlives the program.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace orv::testing {

struct TreeProcess {
  pid_t pid = 0;
  std::string program;     // file name of the program it runs
  unsigned long long start = 0;  // start time, which tells a reused pid apart
};

// The descendants of `root` (not `root` itself).
std::vector<TreeProcess> Descendants(pid_t root);

// Whether `process` still runs: it exists, is the same process and is no
// zombie (an orphan's zombie may wait long for its new parent to reap it).
bool StillRuns(const TreeProcess& process);

}  // namespace orv::testing
