#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <mutex>

#include "server/socket.h"

namespace orv::server::net {

namespace {

// Winsock is started once, before the first socket, and stays.
bool Started() {
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

Error SocketError(const std::string& what) {
  return Error(fmt::format("{}: Winsock-Fehler {}", what, WSAGetLastError()));
}

bool MakeNonBlocking(SOCKET s) {
  u_long on = 1;
  return ioctlsocket(s, FIONBIO, &on) == 0;
}

sockaddr_in Loopback() {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return sa;
}

int PortOf(SOCKET s) {
  sockaddr_in sa{};
  int len = sizeof sa;
  if (getsockname(s, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return 0;
  return ntohs(sa.sin_port);
}

// Windows offers no upper limit on sockets; this keeps WSAPoll's list short
// enough to walk on every turn.
constexpr size_t kMaxConnections = 4096;

}  // namespace

Result<Socket> ListenLoopback(int* port) {
  if (!Started()) return SocketError("WSAStartup");
  SOCKET s = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return SocketError("socket");
  // No other program may take over the port while this one listens.
  BOOL exclusive = TRUE;
  setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
             sizeof exclusive);
  sockaddr_in sa = Loopback();
  if (bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(s, SOMAXCONN) != 0 ||
      !MakeNonBlocking(s) || (*port = PortOf(s)) == 0) {
    Error error = SocketError("listen tcp 127.0.0.1:0");
    closesocket(s);
    return error;
  }
  return s;
}

Accepted Accept(Socket listener, Socket* conn) {
  SOCKET s = accept(listener, nullptr, nullptr);
  if (s == INVALID_SOCKET) {
    int error = WSAGetLastError();
    if (error == WSAEINTR || error == WSAECONNRESET) return Accepted::kRetry;
    if (error == WSAEMFILE || error == WSAENOBUFS) return Accepted::kNoResources;
    return Accepted::kNone;
  }
  // An accepted socket inherits the listener's blocking mode; made
  // non-blocking anyway, as the rest relies on it. Answers are written in
  // whole pieces; waiting to fill packets only delays them.
  BOOL on = TRUE;
  if (!MakeNonBlocking(s)) {
    closesocket(s);
    return Accepted::kRetry;
  }
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
  SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  *conn = s;
  return Accepted::kConnection;
}

ssize_t Receive(Socket s, char* buf, size_t size) {
  int n = recv(s, buf, static_cast<int>(std::min<size_t>(size, INT_MAX)), 0);
  if (n >= 0) return n;
  return WSAGetLastError() == WSAEWOULDBLOCK ? kWouldBlock : kFailed;
}

ssize_t Send(Socket s, const char* data, size_t size) {
  int n = send(s, data, static_cast<int>(std::min<size_t>(size, INT_MAX)), 0);
  if (n >= 0) return n;
  return WSAGetLastError() == WSAEWOULDBLOCK ? kWouldBlock : kFailed;
}

void SendAndForget(Socket s, std::string_view text) {
  (void)send(s, text.data(), static_cast<int>(text.size()), 0);
}

bool WaitFor(Socket s, bool write, std::chrono::milliseconds limit) {
  WSAPOLLFD p{s, static_cast<SHORT>(write ? POLLWRNORM : POLLRDNORM), 0};
  return WSAPoll(&p, 1, static_cast<INT>(limit.count())) > 0;
}

bool PeerClosed(Socket s) {
  char byte;
  return recv(s, &byte, 1, MSG_PEEK) == 0;
}

void Close(Socket s) { closesocket(s); }

void AddressOf(Socket s, bool peer, std::string& ip, int& port) {
  sockaddr_in sa{};
  int len = sizeof sa;
  int rc = peer ? getpeername(s, reinterpret_cast<sockaddr*>(&sa), &len)
                : getsockname(s, reinterpret_cast<sockaddr*>(&sa), &len);
  if (rc != 0 || sa.sin_family != AF_INET) return;
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &sa.sin_addr, text, sizeof text);
  ip = text;
  port = ntohs(sa.sin_port);
}

size_t ConnectionLimit() { return kMaxConnections; }

// WSAPoll cannot wait for an event object, so a wake-up is a datagram that
// a loopback socket sends to itself.
struct Poller::State {
  SOCKET wake = INVALID_SOCKET;
  std::vector<WSAPOLLFD> watched;  // the wake socket first
};

Poller::Poller() : state_(std::make_unique<State>()) {}

Poller::~Poller() {
  if (state_->wake != INVALID_SOCKET) closesocket(state_->wake);
}

Status Poller::Open() {
  if (!Started()) return SocketError("WSAStartup");
  SOCKET s = WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return SocketError("socket");
  sockaddr_in sa = Loopback();
  int len = sizeof sa;
  if (bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&sa), &len) != 0 ||
      connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || !MakeNonBlocking(s)) {
    Error error = SocketError("poll");
    closesocket(s);
    return error;
  }
  state_->wake = s;
  state_->watched.push_back({s, POLLRDNORM, 0});
  return Status::OK();
}

bool Poller::Add(Socket s) {
  state_->watched.push_back({s, POLLRDNORM, 0});
  return true;
}

void Poller::Remove(Socket s) {
  std::erase_if(state_->watched, [s](const WSAPOLLFD& p) { return p.fd == s; });
}

// WSAPoll refuses entries that wait for nothing: a paused socket leaves the
// list until it resumes.
void Poller::Pause(Socket s, bool paused) {
  Remove(s);
  if (!paused) Add(s);
}

void Poller::Wake() { (void)send(state_->wake, "", 1, 0); }

Status Poller::Wait(int timeout_ms, std::vector<Socket>& ready, bool& woken) {
  ready.clear();
  woken = false;
  std::vector<WSAPOLLFD>& watched = state_->watched;
  for (WSAPOLLFD& p : watched) p.revents = 0;
  int n = WSAPoll(watched.data(), static_cast<ULONG>(watched.size()), timeout_ms);
  if (n < 0) return SocketError("WSAPoll");
  for (const WSAPOLLFD& p : watched) {
    if (p.revents == 0) continue;
    if (p.fd != state_->wake) {
      ready.push_back(p.fd);
      continue;
    }
    char drain[64];
    while (recv(state_->wake, drain, sizeof drain, 0) > 0) {
    }
    woken = true;
  }
  return Status::OK();
}

}  // namespace orv::server::net
