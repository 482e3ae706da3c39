#include <windows.h>

#include <cstdlib>
#include <cstring>

#include "brand/test_hooks.h"

namespace orv::brand {

// Ends the process at once, as a kill would, with the status a killed
// process reports on Linux (128 + SIGKILL).
void KillPoint(const char* step) {
  const char* at = std::getenv("ORVANDELLE_TEST_KILL_AT");
  if (at != nullptr && std::strcmp(at, step) == 0) TerminateProcess(GetCurrentProcess(), 137);
}

}  // namespace orv::brand
