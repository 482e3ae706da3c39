// Starts the MCP servers of a data folder, prints "bereit" once all run and
// then waits to be killed: the tests kill it and watch its children.
//
//   mcp_hold_servers DATA_DIR
#include <chrono>
#include <cstdio>
#include <thread>

#include "mcp/manager.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  orv::mcp::Manager manager(argv[1], "test");
  manager.StartAll();
  for (int i = 0; i < 3000; ++i) {
    bool all = true;
    for (const auto& status : manager.Statuses()) all = all && status.state == orv::mcp::kRunning;
    if (all) {
      std::puts("bereit");
      std::fflush(stdout);
      for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return 1;
}
