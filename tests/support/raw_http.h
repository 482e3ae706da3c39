// Sends hand-written HTTP requests, for the checks a normal client library
// cannot express (several Host headers, an absolute request target).
#pragma once

#include <string>

namespace orv::testing {

struct RawResponse {
  int status = 0;
  std::string head;  // status line and headers
  std::string body;
};

// Sends `request` verbatim to `addr` ("127.0.0.1:PORT") and reads the answer
// until the server closes the connection (send "Connection: close").
RawResponse RawHttp(const std::string& addr, const std::string& request);

}  // namespace orv::testing
