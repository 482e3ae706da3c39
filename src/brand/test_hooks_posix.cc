#include "brand/test_hooks.h"

#include <csignal>
#include <cstdlib>
#include <cstring>

namespace orv::brand {

void KillPoint(const char* step) {
  const char* at = std::getenv("ORVANDELLE_TEST_KILL_AT");
  if (at != nullptr && std::strcmp(at, step) == 0) std::raise(SIGKILL);
}

}  // namespace orv::brand
