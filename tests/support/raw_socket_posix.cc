#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include "support/raw_socket.h"

namespace orv::testing::raw {

std::intptr_t Connect(const std::string& addr) {
  size_t colon = addr.rfind(':');
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(std::atoi(addr.c_str() + colon + 1)));
  ::inet_pton(AF_INET, addr.substr(0, colon).c_str(), &sa.sin_addr);
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void Close(std::intptr_t socket) { ::close(static_cast<int>(socket)); }

long Send(std::intptr_t socket, std::string_view data) {
  return ::send(static_cast<int>(socket), data.data(), data.size(), MSG_NOSIGNAL);
}

long Receive(std::intptr_t socket, char* buf, size_t size, std::chrono::milliseconds timeout) {
  pollfd p{static_cast<int>(socket), POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return -1;
  ssize_t n = ::recv(static_cast<int>(socket), buf, size, 0);
  return n < 0 ? 0 : n;
}

}  // namespace orv::testing::raw
