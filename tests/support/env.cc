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

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value)
    : name_(std::move(name)) {
  if (const char* old = std::getenv(name_.c_str())) old_ = old;
  if (value) {
    SetEnv(name_.c_str(), value->c_str());
  } else {
    UnsetEnv(name_.c_str());
  }
}

ScopedEnv::~ScopedEnv() {
  if (old_) {
    SetEnv(name_.c_str(), old_->c_str());
  } else {
    UnsetEnv(name_.c_str());
  }
}

}  // namespace orv::testing
