#include "support/env.h"

#include <cstdlib>

namespace orv::testing {

#ifdef _WIN32
// An empty value removes the variable.
void SetEnv(const char* name, const char* value) { _putenv_s(name, value); }
void UnsetEnv(const char* name) { _putenv_s(name, ""); }
#else
void SetEnv(const char* name, const char* value) { setenv(name, value, 1); }
void UnsetEnv(const char* name) { unsetenv(name); }
#endif

}  // namespace orv::testing
