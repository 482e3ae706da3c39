// The head of an HTTP/1.1 request (request line and header fields) as the
// connection loop sees it: where it ends in the bytes received, and the few
// facts needed to hand the request on and to know where the next one starts.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace orv::server {

// The pseudo-header that carries a request's own method when the HTTP
// library is handed the request as POST (see LibraryRoutes). No header that
// arrives on the wire can have this name: the field name would be empty.
inline constexpr char kOriginalMethod[] = ":method";

// Heads longer than this are answered with 431 and the connection closed.
inline constexpr size_t kMaxHeadSize = 16 << 10;

// The length of the head at the start of `buffer` including its closing
// empty line, or nullopt while that line has not arrived. `scanned` is how
// many bytes an earlier call already looked at, so that a head arriving in
// many pieces is searched only once.
std::optional<size_t> HeadLength(std::string_view buffer, size_t scanned);

struct RequestHead {
  std::string method;
  // Length of the body that follows the head: the Content-Length, 0 when the
  // request has neither Content-Length nor Transfer-Encoding; nullopt when
  // the length is not known in advance (chunked, or a malformed or repeated
  // Content-Length), so that the connection cannot be reused after it.
  std::optional<size_t> body_length;
};

// Reads the method and the body length from a complete head.
RequestHead ParseHead(std::string_view head);

// Whether the HTTP library routes `method` itself. Requests with other
// methods are handed to it as POST, carrying their own method in the
// pseudo-header kOriginalMethod, so that the Host check and the routes see
// them like any other request.
bool LibraryRoutes(std::string_view method);

}  // namespace orv::server
