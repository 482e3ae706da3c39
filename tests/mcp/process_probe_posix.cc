#include <signal.h>

#include <fstream>
#include <string>

#include "mcp_fixture.h"

namespace orv::mcp::testing {

// Gone, or a zombie waiting for whoever adopted it.
bool ProcessEnded(int pid) {
  if (::kill(pid, 0) != 0) return true;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string id, name, state;
  stat >> id >> name >> state;
  return state == "Z";
}

}  // namespace orv::mcp::testing
