#include "server/connection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace orv::server {

namespace {

// Waits until `fd` is ready for `events`; false after `limit` or an error.
bool WaitFor(int fd, short events, std::chrono::milliseconds limit) {
  pollfd p{fd, events, 0};
  for (;;) {
    int n = ::poll(&p, 1, static_cast<int>(limit.count()));
    if (n < 0 && errno == EINTR) continue;
    return n > 0;
  }
}

void AddressOf(int fd, bool peer, std::string& ip, int& port) {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  int rc = peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&sa), &len)
                : ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  if (rc != 0 || sa.sin_family != AF_INET) return;
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &sa.sin_addr, text, sizeof text);
  ip = text;
  port = ntohs(sa.sin_port);
}

}  // namespace

Connection::~Connection() { ::close(fd); }

bool ConnectionStream::is_readable() const {
  return from_buffer_ < conn_.buffer.size() || WaitFor(conn_.fd, POLLIN, kReadPause);
}

bool ConnectionStream::is_writable() const {
  if (!WaitFor(conn_.fd, POLLOUT, kWritePause)) return false;
  // Writable, but perhaps only because the peer is gone: a closed peer reads
  // as an end of input.
  char byte;
  ssize_t n = ::recv(conn_.fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return n != 0;
}

ssize_t ConnectionStream::read(char* ptr, size_t size) {
  size = std::min(size, limit_ - consumed_);
  if (size == 0) return 0;
  if (from_buffer_ < conn_.buffer.size()) {
    size_t n = std::min(size, conn_.buffer.size() - from_buffer_);
    std::copy_n(conn_.buffer.data() + from_buffer_, n, ptr);
    from_buffer_ += n;
    consumed_ += n;
    return static_cast<ssize_t>(n);
  }
  for (;;) {
    ssize_t n = ::recv(conn_.fd, ptr, size, 0);
    if (n > 0) {
      consumed_ += static_cast<size_t>(n);
      return n;
    }
    if (n == 0) {
      peer_closed_ = true;
      return 0;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    if (!WaitFor(conn_.fd, POLLIN, kReadPause)) return -1;
  }
}

ssize_t ConnectionStream::write(const char* ptr, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::send(conn_.fd, ptr + done, size - done, MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!WaitFor(conn_.fd, POLLOUT, kWritePause)) return -1;
    } else {
      return -1;
    }
  }
  return static_cast<ssize_t>(done);
}

void ConnectionStream::get_remote_ip_and_port(std::string& ip, int& port) const {
  AddressOf(conn_.fd, true, ip, port);
}

void ConnectionStream::get_local_ip_and_port(std::string& ip, int& port) const {
  AddressOf(conn_.fd, false, ip, port);
}

void ConnectionStream::Finish() {
  conn_.buffer.erase(0, from_buffer_);
  from_buffer_ = 0;
  conn_.scanned = 0;
}

}  // namespace orv::server
