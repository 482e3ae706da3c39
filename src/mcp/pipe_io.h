// Small helpers for the pipes to a child: a wake-up descriptor and a write
// that neither raises SIGPIPE nor blocks past a wake-up.
#pragma once

#include <string_view>

#include "core/error.h"

namespace orv::mcp {

// A descriptor that becomes readable, and stays so, once Wake() was called.
class WakeFd {
 public:
  WakeFd();
  ~WakeFd();
  WakeFd(const WakeFd&) = delete;
  WakeFd& operator=(const WakeFd&) = delete;
  int fd() const { return fd_; }
  void Wake();

 private:
  int fd_;
};

// Writes all of `data` to the non-blocking `fd`, waiting while the pipe is
// full. Fails with `gave_up` as soon as `wake_fd` is readable, and with the
// system's error when the write fails (a closed reading end among them; the
// SIGPIPE it raises is swallowed for this thread only).
Status WriteAll(int fd, std::string_view data, int wake_fd, const char* gave_up);

}  // namespace orv::mcp
