// Setting the process's environment in tests, the same on Linux and Windows.
#pragma once

namespace orv::testing {

void SetEnv(const char* name, const char* value);
void UnsetEnv(const char* name);

}  // namespace orv::testing
