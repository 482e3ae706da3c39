// A listening socket on loopback that never accepts: a client connecting to
// it hangs in its TLS handshake. With `close_now` the port is closed again,
// so connecting fails.
#pragma once

namespace orv::testing {

class Listener {
 public:
  explicit Listener(bool close_now = false);
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  int port() const { return port_; }

 private:
  void Close();

  long long socket_ = -1;  // a descriptor or a SOCKET
  int port_ = 0;
};

}  // namespace orv::testing
