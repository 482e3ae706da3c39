#include "app/signals.h"

#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "core/log.h"

namespace orv::app {

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

// Shared with the signal handler, which may only touch lock-free atomics
// and make async-signal-safe calls.
std::atomic<int> g_received{0};  // the first signal that arrived
std::atomic<int> g_wake{-1};     // eventfd that wakes the watching thread

void Wake() {
  int fd = g_wake.load();
  if (fd < 0) return;
  const uint64_t one = 1;
  (void)!::write(fd, &one, sizeof one);
}

void OnSignal(int signal) {
  int saved = errno;
  int none = 0;
  g_received.compare_exchange_strong(none, signal);
  Wake();
  errno = saved;
}

}  // namespace

ShutdownSignals::ShutdownSignals() {
  int fd = ::eventfd(0, EFD_CLOEXEC);
  if (fd < 0) {
    log::Printf("Kein geordnetes Ende bei Signalen: {}", std::strerror(errno));
    return;
  }
  g_wake.store(fd);
  struct sigaction action{};
  action.sa_handler = OnSignal;
  // SA_RESETHAND: the next signal of the kind takes the default way again.
  action.sa_flags = SA_RESTART | SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  for (int s : kSignals) ::sigaction(s, &action, nullptr);
  watcher_ = std::jthread([this](std::stop_token own) { Watch(own); });
}

ShutdownSignals::~ShutdownSignals() {
  if (!watcher_.joinable()) return;
  for (int s : kSignals) ::signal(s, SIG_DFL);
  watcher_.request_stop();
  watcher_.join();
  ::close(g_wake.exchange(-1));
}

void ShutdownSignals::Watch(std::stop_token own) {
  std::stop_callback wake(own, Wake);
  const int fd = g_wake.load();
  for (;;) {
    uint64_t count = 0;
    if (::read(fd, &count, sizeof count) < 0 && errno != EINTR) return;
    if (own.stop_requested()) return;
    if (int signal = g_received.load(); signal != 0) {
      log::Printf("Signal SIG{} erhalten – Orvandelle wird beendet", sigabbrev_np(signal));
      stop_.request_stop();
      return;
    }
  }
}

void ShutdownSignals::EndAsSignalled() const {
  int signal = g_received.load();
  if (signal == 0) return;
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

}  // namespace orv::app
