#include "support/raw_http.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdlib>

namespace orv::testing {

namespace {

std::intptr_t Connect(const std::string& addr) {
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  if (!started) return -1;
  size_t colon = addr.rfind(':');
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(std::atoi(addr.c_str() + colon + 1)));
  ::inet_pton(AF_INET, addr.substr(0, colon).c_str(), &sa.sin_addr);
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return -1;
  if (::connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    ::closesocket(s);
    return -1;
  }
  return static_cast<std::intptr_t>(s);
}

}  // namespace

RawConnection::RawConnection(const std::string& addr) : socket_(Connect(addr)) {}

RawConnection::~RawConnection() {
  if (socket_ != -1) ::closesocket(static_cast<SOCKET>(socket_));
}

bool RawConnection::Send(std::string_view data) {
  while (!data.empty()) {
    int n = ::send(static_cast<SOCKET>(socket_), data.data(), static_cast<int>(data.size()), 0);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool RawConnection::ReadSome(std::chrono::milliseconds timeout) {
  if (closed_) return false;
  WSAPOLLFD p{static_cast<SOCKET>(socket_), POLLRDNORM, 0};
  if (::WSAPoll(&p, 1, static_cast<INT>(timeout.count())) <= 0) return true;
  char buf[16384];
  int n = ::recv(static_cast<SOCKET>(socket_), buf, sizeof buf, 0);
  if (n <= 0) {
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
  std::intptr_t connected = Connect(addr);
  if (connected == -1) return out;
  SOCKET s = static_cast<SOCKET>(connected);
  DWORD limit_ms = 5000;
  ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&limit_ms), sizeof limit_ms);
  (void)::send(s, request.data(), static_cast<int>(request.size()), 0);
  std::string all;
  char buf[4096];
  for (;;) {
    int n = ::recv(s, buf, sizeof buf, 0);
    if (n <= 0) break;
    all.append(buf, static_cast<size_t>(n));
  }
  ::closesocket(s);
  size_t split = all.find("\r\n\r\n");
  out.head = all.substr(0, split);
  if (split != std::string::npos) out.body = all.substr(split + 4);
  if (all.size() > 12) out.status = std::atoi(all.c_str() + 9);
  return out;
}

}  // namespace orv::testing
