#include "claude/listener.h"

#include <winsock2.h>

namespace orv::testing {

Listener::Listener(bool close_now) {
  WSADATA wsa;
  WSAStartup(MAKEWORD(2, 2), &wsa);
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  socket_ = s == INVALID_SOCKET ? -1 : static_cast<long long>(s);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  listen(s, 8);
  int len = sizeof addr;
  getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  if (close_now) Close();
}

Listener::~Listener() {
  Close();
  WSACleanup();
}

void Listener::Close() {
  if (socket_ >= 0) closesocket(static_cast<SOCKET>(socket_));
  socket_ = -1;
}

}  // namespace orv::testing
