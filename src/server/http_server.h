// The HTTP/1.1 server under the routes: one thread with an event loop
// accepts connections and reads request heads; each complete head is handed
// with its connection to a thread of its own, where the HTTP library parses
// it, runs the routes and writes the answer. A connection kept alive goes
// back to the loop for its next head.
//
// So idle connections and slow senders cost a descriptor and a few bytes,
// never a thread: a head must be complete within 10 seconds and 16 KiB, and
// when descriptors run short the oldest connection still waiting for a head
// is closed to make room.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include <httplib.h>

#include "core/error.h"
#include "server/connection.h"
#include "server/socket.h"

namespace orv::server {

class HttpServer {
 public:
  static constexpr std::chrono::seconds kHeadTimeout{10};
  // Requests answered on one connection before it is closed.
  static constexpr size_t kMaxRequestsPerConnection = 1000;

  // Runs `work` on a new thread; throws std::system_error when the system
  // refuses one. Tests put a starter of their own in its place.
  using ThreadStarter = std::function<void(std::function<void()> work)>;
  static void StartDetached(std::function<void()> work);

  explicit HttpServer(ThreadStarter start = StartDetached);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Where the routes and the pre-routing handler are registered, before
  // Serve. Its own listening and post-routing handler are not used.
  httplib::Server& Routes();

  // Opens the listening socket on 127.0.0.1 with a port chosen by the system.
  Status Listen();
  int Port() const { return port_; }

  // Runs the event loop on the calling thread; returns only on failure.
  Status Serve();

 private:
  class Processor;
  struct Deadline {
    std::chrono::steady_clock::time_point at;
    net::Socket socket;
    uint64_t serial;
  };

  void AcceptAll();
  // Reads what a waiting connection sent and hands on a complete head.
  void Receive(net::Socket socket);
  // Starts waiting for the next head of `conn` (new or handed back).
  void Watch(std::unique_ptr<Connection> conn);
  void Dispatch(std::unique_ptr<Connection> conn);
  void Forget(net::Socket socket);
  void TakeHandedBack();
  // Closes connections whose head is overdue; returns the time until the
  // next deadline in milliseconds, or -1 when there is none.
  int ExpireHeads();
  bool EvictOldestWaiting();
  void PauseAccepting(bool pause);

  // On a request thread: answers the request at the head of `conn`.
  void Handle(std::unique_ptr<Connection> conn);
  void HandBack(std::unique_ptr<Connection> conn);

  std::unique_ptr<Processor> processor_;
  const ThreadStarter start_;
  net::Socket listener_ = net::kNoSocket;
  net::Poller poller_;  // woken when a connection was handed back
  int port_ = 0;

  // Owned by the loop thread.
  std::unordered_map<net::Socket, std::unique_ptr<Connection>> waiting_;
  std::deque<Deadline> deadlines_;  // in order of time, as every limit is the same
  uint64_t next_serial_ = 0;
  size_t max_connections_ = 0;
  bool accept_paused_ = false;
  std::chrono::steady_clock::time_point resume_accepting_;

  std::atomic<size_t> busy_{0};  // connections on request threads
  std::mutex handed_back_mu_;
  std::vector<std::unique_ptr<Connection>> handed_back_;
};

}  // namespace orv::server
