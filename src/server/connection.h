// One client connection and the stream through which the HTTP library reads
// a request from it and writes the answer.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include <httplib.h>

#include "server/socket.h"

namespace orv::server {

struct Connection {
  explicit Connection(net::Socket socket) : socket(socket) {}
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  const net::Socket socket;  // non-blocking; closed with the connection
  std::string buffer;       // received and not yet consumed
  size_t scanned = 0;       // bytes of `buffer` already searched for a head's end
  size_t head_length = 0;   // of the complete head at the start of `buffer`
  uint64_t serial = 0;      // tells the loop's deadline entries for this connection apart
  size_t requests = 0;      // answered on this connection so far
};

// A request's bytes as the HTTP library reads them: first what the
// connection loop has received already, then the socket. Reading stops at
// `limit` bytes (the head and the body's announced length), so a request
// never eats into the next one and a body without length ends at the head.
class ConnectionStream : public httplib::Stream {
 public:
  // A body that makes no progress for this long is given up.
  static constexpr std::chrono::seconds kReadPause{60};
  // A reader that takes nothing for this long is given up.
  static constexpr std::chrono::seconds kWritePause{300};

  ConnectionStream(Connection& conn, size_t limit) : conn_(conn), limit_(limit) {}

  bool is_readable() const override;
  bool is_writable() const override;
  ssize_t read(char* ptr, size_t size) override;
  ssize_t write(const char* ptr, size_t size) override;
  void get_remote_ip_and_port(std::string& ip, int& port) const override;
  void get_local_ip_and_port(std::string& ip, int& port) const override;
  socket_t socket() const override { return conn_.socket; }

  // Bytes of this request read so far.
  size_t consumed() const { return consumed_; }
  // Whether the peer ended its side of the connection.
  bool peer_closed() const { return peer_closed_; }
  // Drops the consumed bytes from the connection's buffer.
  void Finish();

 private:
  Connection& conn_;
  const size_t limit_;
  size_t consumed_ = 0;
  size_t from_buffer_ = 0;  // bytes of conn_.buffer handed out
  bool peer_closed_ = false;
};

}  // namespace orv::server
