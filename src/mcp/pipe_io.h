// The pipes to a child process: an owned pipe end, a wake-up that makes a
// waiting read or write give up, a read that waits for data or the wake-up,
// and a write of a whole message that never raises SIGPIPE. One
// implementation per system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

#include "core/error.h"

namespace orv::mcp {

// One end of a pipe, closed when the object goes away. The handle is the
// system's own: a descriptor on Linux, a HANDLE on Windows.
class Pipe {
 public:
  Pipe() = default;
  explicit Pipe(intptr_t handle) : handle_(handle) {}
  Pipe(Pipe&& other) noexcept : handle_(std::exchange(other.handle_, kNone)) {}
  Pipe& operator=(Pipe&& other) noexcept {
    if (this != &other) {
      Close();
      handle_ = std::exchange(other.handle_, kNone);
    }
    return *this;
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  ~Pipe() { Close(); }

  bool is_open() const { return handle_ != kNone; }
  intptr_t handle() const { return handle_; }
  void Close();

 private:
  static constexpr intptr_t kNone = -1;  // also Windows' INVALID_HANDLE_VALUE
  intptr_t handle_ = kNone;
};

// Once Wake() was called, every ReadSome and WriteAll given this object
// gives up, now and later.
class Wakeup {
 public:
  Wakeup();
  ~Wakeup();
  Wakeup(const Wakeup&) = delete;
  Wakeup& operator=(const Wakeup&) = delete;
  void Wake();
  intptr_t handle() const { return handle_; }

 private:
  intptr_t handle_;
};

// Reads up to `n` bytes from `from` into `buf`, waiting until some arrive.
// Returns how many; 0 at the end of the stream, on a read error, and when
// `wake` was woken.
size_t ReadSome(const Pipe& from, char* buf, size_t n, const Wakeup& wake);

// Writes all of `data` to `to`, waiting while the pipe is full. Fails with
// `gave_up` as soon as `wake` is woken, and with the system's error when the
// write fails (a closed reading end among them).
Status WriteAll(const Pipe& to, std::string_view data, const Wakeup& wake, const char* gave_up);

}  // namespace orv::mcp
