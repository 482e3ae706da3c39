// Pipes on Linux: descriptors, an eventfd as the wake-up, poll to wait for
// either. The write end to a child is non-blocking (Child sets it so).
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <ctime>

#include "mcp/pipe_io.h"

namespace orv::mcp {

namespace {

int Fd(intptr_t handle) { return static_cast<int>(handle); }

// Blocks SIGPIPE for the calling thread while it lives and discards a
// SIGPIPE that the writes raised, whatever the process does with the signal.
class NoSigPipe {
 public:
  NoSigPipe() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
  }
  ~NoSigPipe() {
    if (raised_ && !was_pending_) {
      timespec zero{};
      while (sigtimedwait(&pipe_, nullptr, &zero) < 0 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  void Raised() { raised_ = true; }

 private:
  sigset_t pipe_;
  sigset_t old_;
  bool was_pending_ = false;
  bool raised_ = false;
};

}  // namespace

void Pipe::Close() {
  if (handle_ >= 0) ::close(Fd(handle_));
  handle_ = kNone;
}

Wakeup::Wakeup() : handle_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

Wakeup::~Wakeup() {
  if (handle_ >= 0) ::close(Fd(handle_));
}

void Wakeup::Wake() {
  uint64_t one = 1;
  (void)!::write(Fd(handle_), &one, sizeof one);
}

size_t ReadSome(const Pipe& from, char* buf, size_t n, const Wakeup& wake) {
  pollfd fds[2] = {{Fd(from.handle()), POLLIN, 0}, {Fd(wake.handle()), POLLIN, 0}};
  for (;;) {
    int ready = ::poll(fds, 2, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0 || (fds[1].revents & POLLIN) != 0) return 0;
    break;
  }
  ssize_t got;
  do {
    got = ::read(Fd(from.handle()), buf, n);
  } while (got < 0 && errno == EINTR);
  return got > 0 ? static_cast<size_t>(got) : 0;
}

Status WriteAll(const Pipe& to, std::string_view data, const Wakeup& wake, const char* gave_up) {
  NoSigPipe guard;
  const int fd = Fd(to.handle());
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n > 0) {
      data.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      pollfd fds[2] = {{fd, POLLOUT, 0}, {Fd(wake.handle()), POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0 && errno != EINTR) return ErrnoError("Senden an den MCP-Server");
      if ((fds[1].revents & POLLIN) != 0) return Error(gave_up);
      continue;
    }
    if (errno == EPIPE) guard.Raised();
    return ErrnoError("Senden an den MCP-Server");
  }
  return Status();
}

}  // namespace orv::mcp
