#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdlib>

#include "support/raw_socket.h"

namespace orv::testing::raw {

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

void Close(std::intptr_t socket) { ::closesocket(static_cast<SOCKET>(socket)); }

long Send(std::intptr_t socket, std::string_view data) {
  return ::send(static_cast<SOCKET>(socket), data.data(), static_cast<int>(data.size()), 0);
}

long Receive(std::intptr_t socket, char* buf, size_t size, std::chrono::milliseconds timeout) {
  WSAPOLLFD p{static_cast<SOCKET>(socket), POLLRDNORM, 0};
  if (::WSAPoll(&p, 1, static_cast<INT>(timeout.count())) <= 0) return -1;
  int n = ::recv(static_cast<SOCKET>(socket), buf, static_cast<int>(size), 0);
  return n < 0 ? 0 : n;
}

}  // namespace orv::testing::raw
