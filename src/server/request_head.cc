#include "server/request_head.h"

#include <charconv>

namespace orv::server {

namespace {

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

std::optional<size_t> HeadLength(std::string_view buffer, size_t scanned) {
  constexpr std::string_view kEnd = "\r\n\r\n";
  // The end may straddle the bytes already looked at and the new ones.
  size_t from = scanned < kEnd.size() ? 0 : scanned - (kEnd.size() - 1);
  size_t at = buffer.find(kEnd, from);
  if (at == std::string_view::npos) return std::nullopt;
  return at + kEnd.size();
}

RequestHead ParseHead(std::string_view head) {
  RequestHead out;
  size_t line_end = head.find("\r\n");
  std::string_view request_line = head.substr(0, line_end);
  out.method = std::string(request_line.substr(0, request_line.find(' ')));

  bool chunked = false, length_seen = false, length_ok = true;
  size_t length = 0;
  for (size_t at = line_end + 2; at < head.size();) {
    size_t end = head.find("\r\n", at);
    if (end == std::string_view::npos || end == at) break;
    std::string_view line = head.substr(at, end - at);
    at = end + 2;
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view name = line.substr(0, colon), value = Trim(line.substr(colon + 1));
    if (EqualsIgnoringCase(name, "Transfer-Encoding")) {
      chunked = true;
    } else if (EqualsIgnoringCase(name, "Content-Length")) {
      size_t n = 0;
      auto [end_of_number, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
      bool valid = ec == std::errc() && end_of_number == value.data() + value.size();
      // Two lengths, even equal ones, leave the framing in doubt.
      length_ok = length_ok && valid && !length_seen;
      length_seen = true;
      length = n;
    }
  }
  if (!chunked && length_ok) out.body_length = length_seen ? length : 0;
  return out;
}

bool LibraryRoutes(std::string_view method) {
  for (std::string_view known : {"GET", "HEAD", "POST", "PUT", "PATCH", "DELETE", "OPTIONS"}) {
    if (method == known) return true;
  }
  return false;
}

}  // namespace orv::server
