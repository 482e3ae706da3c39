// Sends hand-written HTTP requests, for the checks a normal client library
// cannot express (several Host headers, an absolute request target).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace orv::testing {

struct RawResponse {
  int status = 0;
  std::string head;  // status line and headers
  std::string body;
};

// Sends `request` verbatim to `addr` ("127.0.0.1:PORT") and reads the answer
// until the server closes the connection (send "Connection: close").
RawResponse RawHttp(const std::string& addr, const std::string& request);

// A connection for requests written piece by piece, or several at once.
class RawConnection {
 public:
  // Connects to `addr` ("127.0.0.1:PORT"); connected() tells whether it worked.
  explicit RawConnection(const std::string& addr);
  ~RawConnection();
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return socket_ != -1; }
  // False when the peer no longer takes data.
  bool Send(std::string_view data);
  // Reads until `want` appears in everything received, the peer closes or
  // `timeout` passes; returns everything received.
  std::string ReadUntil(std::string_view want, std::chrono::milliseconds timeout);
  // Whether the peer closes the connection within `timeout`, taking what
  // arrives until then.
  bool ClosedWithin(std::chrono::milliseconds timeout);
  // Everything received so far.
  const std::string& received() const { return received_; }

 private:
  // Waits up to `timeout` for data; false when the peer closed or failed.
  bool ReadSome(std::chrono::milliseconds timeout);

  std::intptr_t socket_ = -1;  // a descriptor on Linux, a SOCKET on Windows
  bool closed_ = false;
  std::string received_;
};

}  // namespace orv::testing
