#include "server/connection.h"

#include <algorithm>

namespace orv::server {

Connection::~Connection() { net::Close(socket); }

bool ConnectionStream::is_readable() const {
  return from_buffer_ < conn_.buffer.size() || net::WaitFor(conn_.socket, false, kReadPause);
}

bool ConnectionStream::is_writable() const {
  // Writable, but perhaps only because the peer is gone: a closed peer reads
  // as an end of input.
  return net::WaitFor(conn_.socket, true, kWritePause) && !net::PeerClosed(conn_.socket);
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
    ssize_t n = net::Receive(conn_.socket, ptr, size);
    if (n > 0) {
      consumed_ += static_cast<size_t>(n);
      return n;
    }
    if (n == 0) {
      peer_closed_ = true;
      return 0;
    }
    if (n != net::kWouldBlock || !net::WaitFor(conn_.socket, false, kReadPause)) return -1;
  }
}

ssize_t ConnectionStream::write(const char* ptr, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = net::Send(conn_.socket, ptr + done, size - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n != net::kWouldBlock || !net::WaitFor(conn_.socket, true, kWritePause)) {
      return -1;
    }
  }
  return static_cast<ssize_t>(done);
}

void ConnectionStream::get_remote_ip_and_port(std::string& ip, int& port) const {
  net::AddressOf(conn_.socket, true, ip, port);
}

void ConnectionStream::get_local_ip_and_port(std::string& ip, int& port) const {
  net::AddressOf(conn_.socket, false, ip, port);
}

void ConnectionStream::Finish() {
  conn_.buffer.erase(0, from_buffer_);
  from_buffer_ = 0;
  conn_.scanned = 0;
}

}  // namespace orv::server
