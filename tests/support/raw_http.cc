#include "support/raw_http.h"

#include <cstdlib>

#include "support/raw_socket.h"

namespace orv::testing {

RawConnection::RawConnection(const std::string& addr) : socket_(raw::Connect(addr)) {}

RawConnection::~RawConnection() {
  if (socket_ != -1) raw::Close(socket_);
}

bool RawConnection::Send(std::string_view data) {
  while (!data.empty()) {
    long n = raw::Send(socket_, data);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool RawConnection::ReadSome(std::chrono::milliseconds timeout) {
  if (closed_) return false;
  char buf[16384];
  long n = raw::Receive(socket_, buf, sizeof buf, timeout);
  if (n < 0) return true;  // nothing in time
  if (n == 0) {
    closed_ = true;
    return false;
  }
  received_.append(buf, static_cast<size_t>(n));
  return true;
}

std::string RawConnection::ReadUntil(std::string_view want, std::chrono::milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (received_.find(want) == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !ReadSome(left)) break;
  }
  return received_;
}

bool RawConnection::ClosedWithin(std::chrono::milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (!closed_) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    ReadSome(left);
  }
  return true;
}

RawResponse RawHttp(const std::string& addr, const std::string& request) {
  RawResponse out;
  std::intptr_t socket = raw::Connect(addr);
  if (socket == -1) return out;
  (void)raw::Send(socket, request);
  // Until the server closes, or 5 s pass without a byte.
  std::string all;
  char buf[4096];
  for (long n; (n = raw::Receive(socket, buf, sizeof buf, std::chrono::seconds(5))) > 0;) {
    all.append(buf, static_cast<size_t>(n));
  }
  raw::Close(socket);
  size_t split = all.find("\r\n\r\n");
  out.head = all.substr(0, split);
  if (split != std::string::npos) out.body = all.substr(split + 4);
  if (all.size() > 12) out.status = std::atoi(all.c_str() + 9);
  return out;
}

}  // namespace orv::testing
