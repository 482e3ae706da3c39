#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "server/socket.h"

namespace orv::server::net {

namespace {

// Descriptors left free for what the handlers open (files, pipes, sockets).
constexpr size_t kDescriptorReserve = 64;

}  // namespace

Result<Socket> ListenLoopback(int* port) {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (s < 0) return ErrnoError("socket");
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sa;
  // A browser opens many connections at once when a page loads.
  if (::bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(s, SOMAXCONN) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
    Error error = ErrnoError("listen tcp 127.0.0.1:0");
    ::close(s);
    return error;
  }
  *port = ntohs(sa.sin_port);
  return s;
}

Accepted Accept(Socket listener, Socket* conn) {
  int fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0) {
    if (errno == EINTR || errno == ECONNABORTED) return Accepted::kRetry;
    if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
      return Accepted::kNoResources;
    }
    return Accepted::kNone;
  }
  // Answers are written in whole pieces; waiting to fill packets only
  // delays them.
  int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  *conn = fd;
  return Accepted::kConnection;
}

ssize_t Receive(Socket s, char* buf, size_t size) {
  for (;;) {
    ssize_t n = ::recv(s, buf, size, 0);
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK ? kWouldBlock : kFailed;
  }
}

ssize_t Send(Socket s, const char* data, size_t size) {
  for (;;) {
    ssize_t n = ::send(s, data, size, MSG_NOSIGNAL);
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK ? kWouldBlock : kFailed;
  }
}

void SendAndForget(Socket s, std::string_view text) {
  (void)::send(s, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

bool WaitFor(Socket s, bool write, std::chrono::milliseconds limit) {
  pollfd p{s, static_cast<short>(write ? POLLOUT : POLLIN), 0};
  for (;;) {
    int n = ::poll(&p, 1, static_cast<int>(limit.count()));
    if (n < 0 && errno == EINTR) continue;
    return n > 0;
  }
}

bool PeerClosed(Socket s) {
  char byte;
  return ::recv(s, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

void Close(Socket s) { ::close(s); }

void AddressOf(Socket s, bool peer, std::string& ip, int& port) {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  int rc = peer ? ::getpeername(s, reinterpret_cast<sockaddr*>(&sa), &len)
                : ::getsockname(s, reinterpret_cast<sockaddr*>(&sa), &len);
  if (rc != 0 || sa.sin_family != AF_INET) return;
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &sa.sin_addr, text, sizeof text);
  ip = text;
  port = ntohs(sa.sin_port);
}

size_t ConnectionLimit() {
  rlimit files{};
  ::getrlimit(RLIMIT_NOFILE, &files);
  return files.rlim_cur > 2 * kDescriptorReserve ? files.rlim_cur - kDescriptorReserve
                                                 : files.rlim_cur / 2;
}

struct Poller::State {
  int epoll = -1;
  int wake = -1;  // eventfd
};

Poller::Poller() : state_(std::make_unique<State>()) {}

Poller::~Poller() {
  for (int fd : {state_->epoll, state_->wake}) {
    if (fd >= 0) ::close(fd);
  }
}

Status Poller::Open() {
  state_->epoll = ::epoll_create1(EPOLL_CLOEXEC);
  state_->wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (state_->epoll < 0 || state_->wake < 0 || !Add(state_->wake)) return ErrnoError("epoll");
  return Status::OK();
}

bool Poller::Add(Socket s) {
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = s;
  return ::epoll_ctl(state_->epoll, EPOLL_CTL_ADD, s, &ev) == 0;
}

void Poller::Remove(Socket s) { ::epoll_ctl(state_->epoll, EPOLL_CTL_DEL, s, nullptr); }

void Poller::Pause(Socket s, bool paused) {
  epoll_event ev{};
  ev.events = paused ? 0u : static_cast<uint32_t>(EPOLLIN);
  ev.data.fd = s;
  ::epoll_ctl(state_->epoll, EPOLL_CTL_MOD, s, &ev);
}

void Poller::Wake() {
  uint64_t one = 1;
  (void)!::write(state_->wake, &one, sizeof one);
}

Status Poller::Wait(int timeout_ms, std::vector<Socket>& ready, bool& woken) {
  ready.clear();
  woken = false;
  epoll_event events[256];
  int n = ::epoll_wait(state_->epoll, events, 256, timeout_ms);
  if (n < 0 && errno == EINTR) return Status::OK();
  if (n < 0) return ErrnoError("epoll_wait");
  for (int i = 0; i < n; ++i) {
    if (events[i].data.fd == state_->wake) {
      uint64_t count;
      (void)!::read(state_->wake, &count, sizeof count);
      woken = true;
    } else {
      ready.push_back(events[i].data.fd);
    }
  }
  return Status::OK();
}

}  // namespace orv::server::net
