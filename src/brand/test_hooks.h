// Points at which a test build can be made to die, to prove that a kill at
// any step of an installation leaves a program that starts.
#pragma once

namespace orv::brand {

#ifdef ORV_TEST_HOOKS
// Kills the process at `step` when ORVANDELLE_TEST_KILL_AT names it.
void KillPoint(const char* step);
#else
inline void KillPoint(const char*) {}
#endif

}  // namespace orv::brand
