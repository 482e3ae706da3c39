// The system's TCP sockets as the HTTP server uses them: a listener on the
// loopback interface, non-blocking connections, and a poller that waits for
// sockets to become readable. One implementation file per system (Linux:
// BSD sockets and epoll; Windows: Winsock and WSAPoll).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <httplib.h>

#include "core/error.h"

namespace orv::server::net {

// The HTTP library's socket type: a descriptor on Linux, a SOCKET on Windows.
using Socket = socket_t;
inline constexpr Socket kNoSocket = INVALID_SOCKET;

// Opens a non-blocking listening socket on 127.0.0.1 with a port chosen by
// the system, and tells that port.
Result<Socket> ListenLoopback(int* port);

enum class Accepted {
  kConnection,   // `*conn` is a new non-blocking connection
  kRetry,        // interrupted or aborted by the peer: try again
  kNone,         // nothing waits
  kNoResources,  // the system has no descriptor or memory for another
};
Accepted Accept(Socket listener, Socket* conn);

// Reading and writing without waiting: the byte count (0 on reading: the
// peer closed its side), kWouldBlock, or kFailed.
inline constexpr ssize_t kWouldBlock = -2;
inline constexpr ssize_t kFailed = -1;
ssize_t Receive(Socket s, char* buf, size_t size);
ssize_t Send(Socket s, const char* data, size_t size);

// A last word to a connection that is closed next: what fits, never waits.
void SendAndForget(Socket s, std::string_view text);

// Waits until `s` can be read (or written); false after `limit` or an error.
bool WaitFor(Socket s, bool write, std::chrono::milliseconds limit);

// Whether the peer has closed its side (a read would end), without taking
// any of the data that waits.
bool PeerClosed(Socket s);

void Close(Socket s);

// The local or the peer's IPv4 address and port; unchanged on failure.
void AddressOf(Socket s, bool peer, std::string& ip, int& port);

// How many connections the server may hold at once, leaving room for what
// the handlers open.
size_t ConnectionLimit();

// Waits for sockets to become readable; another thread can wake it.
class Poller {
 public:
  Poller();
  ~Poller();
  Poller(const Poller&) = delete;
  Poller& operator=(const Poller&) = delete;

  Status Open();
  // Watches `s` for reading; false when the system refuses.
  bool Add(Socket s);
  void Remove(Socket s);
  // Stops or resumes watching `s`, which stays added.
  void Pause(Socket s, bool paused);
  // Makes a waiting or the next Wait return with `woken` set; any thread.
  void Wake();
  // Waits up to `timeout_ms` (-1: no limit) and lists the sockets that can
  // be read (or have failed) in `ready`.
  Status Wait(int timeout_ms, std::vector<Socket>& ready, bool& woken);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace orv::server::net
