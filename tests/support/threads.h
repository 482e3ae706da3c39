// The number of threads of this process, for tests that check that work
// leaves no thread behind; one implementation file per system.
#pragma once

#include <cstddef>

namespace orv::testing {

// The threads this process has now; 0 when the system cannot tell.
size_t ThreadCount();

}  // namespace orv::testing
