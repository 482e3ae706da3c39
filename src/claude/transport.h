// One HTTP exchange, bound to a stop token: over libcurl on Linux, over
// WinHTTP on Windows, with the same results and failures on both.
//
// The exchange runs on the calling thread. A fired stop wakes the transfer
// at once, whatever it is doing (resolving, connecting, the TLS handshake,
// waiting for the answer or reading it), and the exchange returns within
// moments. There is no other time limit. A redirection is an answer like
// any other: it is not followed.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace orv::claude {

struct HttpRequest {
  std::string method;  // "GET" or "POST"
  std::string url;
  std::vector<std::string> headers;  // "name: value"
  std::optional<std::string> body;   // none: no body at all
  // A certificate file whose authorities are trusted instead of the
  // system's; empty: the system's.
  std::string ca_file;
  // The whole exchange ends with a transfer error after this; 0: no limit.
  std::chrono::milliseconds limit{0};
};

// Receives the answer body piece by piece, with the answer's status. Returns
// false to stop reading; the exchange then ends as if the body were complete.
using BodyReader = std::function<bool(int status, std::string_view piece)>;

struct Exchange {
  int status = 0;          // the answer's status; 0 when no answer arrived
  std::string status_line; // the status code and reason, e.g. "404 Not Found"
  bool cancelled = false;  // the stop token fired
  // The transfer's failure (no connection when status is 0, else a broken
  // body); ok when the body was read to its end or the reader stopped it.
  Status transfer;
};

Exchange Perform(std::stop_token stop, const HttpRequest& request, const BodyReader& read);

}  // namespace orv::claude
