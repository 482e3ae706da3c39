// Setting the process's environment in tests, the same on Linux and Windows.
#pragma once

#include <optional>
#include <string>

namespace orv::testing {

void SetEnv(const char* name, const char* value);
void UnsetEnv(const char* name);

// Sets an environment variable (or removes it for nullopt) and restores the
// old value when it goes away.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace orv::testing
