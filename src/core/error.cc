#include "core/error.h"

#include <cerrno>
#include <cstring>

namespace orv {

Error ErrnoError(const std::string& what) {
  int err = errno;
  return Error(what + ": " + std::strerror(err),
               err == ENOENT ? ErrorCode::kNotFound : ErrorCode::kOther);
}

}  // namespace orv
