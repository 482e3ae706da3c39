// Pipes on Windows: this program's ends are named pipes opened for
// overlapped I/O, so that a read or a write can wait for its pipe and for
// the wake-up (an event) at once, and be cancelled.
#include <windows.h>

#include <algorithm>
#include <optional>

#include "mcp/pipe_io.h"
#include "mcp/windows_helpers.h"

namespace orv::mcp {

namespace {

HANDLE Handle(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// An event for one overlapped operation, closed when it goes away.
class Overlapped {
 public:
  Overlapped() { ov_.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr); }
  ~Overlapped() {
    if (ov_.hEvent != nullptr) CloseHandle(ov_.hEvent);
  }
  Overlapped(const Overlapped&) = delete;
  Overlapped& operator=(const Overlapped&) = delete;
  OVERLAPPED* get() { return &ov_; }
  bool ok() const { return ov_.hEvent != nullptr; }

  // Waits for the operation started on `pipe` or for `wake`. Returns the
  // bytes moved, or nullopt when woken (the operation is cancelled) or
  // failed (GetLastError tells).
  std::optional<DWORD> Finish(HANDLE pipe, BOOL started, const Wakeup& wake) {
    if (!started && GetLastError() != ERROR_IO_PENDING) return std::nullopt;
    HANDLE waits[2] = {ov_.hEvent, Handle(wake.handle())};
    if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) {
      CancelIoEx(pipe, &ov_);
      DWORD ignored;
      (void)GetOverlappedResult(pipe, &ov_, &ignored, TRUE);
      SetLastError(ERROR_OPERATION_ABORTED);
      return std::nullopt;
    }
    DWORD moved = 0;
    if (!GetOverlappedResult(pipe, &ov_, &moved, TRUE)) return std::nullopt;
    return moved;
  }

 private:
  OVERLAPPED ov_{};
};

bool Woken(const Wakeup& wake) { return WaitForSingleObject(Handle(wake.handle()), 0) == WAIT_OBJECT_0; }

}  // namespace

void Pipe::Close() {
  if (handle_ != kNone) CloseHandle(Handle(handle_));
  handle_ = kNone;
}

Wakeup::Wakeup() : handle_(reinterpret_cast<intptr_t>(CreateEventW(nullptr, TRUE, FALSE, nullptr))) {}

Wakeup::~Wakeup() {
  if (handle_ != 0) CloseHandle(Handle(handle_));
}

void Wakeup::Wake() { SetEvent(Handle(handle_)); }

size_t ReadSome(const Pipe& from, char* buf, size_t n, const Wakeup& wake) {
  if (Woken(wake)) return 0;
  Overlapped ov;
  if (!ov.ok()) return 0;
  HANDLE pipe = Handle(from.handle());
  BOOL started = ReadFile(pipe, buf, static_cast<DWORD>(std::min<size_t>(n, MAXDWORD)), nullptr, ov.get());
  return ov.Finish(pipe, started, wake).value_or(0);
}

Status WriteAll(const Pipe& to, std::string_view data, const Wakeup& wake, const char* gave_up) {
  HANDLE pipe = Handle(to.handle());
  while (!data.empty()) {
    if (Woken(wake)) return Error(gave_up);
    Overlapped ov;
    if (!ov.ok()) return SystemError("Senden an den MCP-Server", GetLastError());
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size(), 1u << 30));
    BOOL started = WriteFile(pipe, data.data(), chunk, nullptr, ov.get());
    std::optional<DWORD> written = ov.Finish(pipe, started, wake);
    if (!written) {
      DWORD error = GetLastError();
      if (error == ERROR_OPERATION_ABORTED) return Error(gave_up);
      return SystemError("Senden an den MCP-Server", error);
    }
    data.remove_prefix(*written);
  }
  return Status();
}

}  // namespace orv::mcp
