#include "server/http_server.h"

#include <thread>

#include "server/request_head.h"

namespace orv::server {

namespace {

using Clock = std::chrono::steady_clock;

// How long accepting rests when no descriptor can be had.
constexpr std::chrono::milliseconds kAcceptPause{100};

constexpr std::string_view kHeadTooLarge =
    "HTTP/1.1 431 Request Header Fields Too Large\r\n"
    "Content-Length: 0\r\nConnection: close\r\n\r\n";
constexpr std::string_view kNoThread =
    "HTTP/1.1 503 Service Unavailable\r\n"
    "Content-Length: 0\r\nRetry-After: 1\r\nConnection: close\r\n\r\n";

// Set while a request thread runs the HTTP library, so that the
// post-routing handler can tell it that the answer ends the connection.
thread_local bool* answer_closes = nullptr;

// Methods are tokens; anything else is left to the library to refuse.
bool IsToken(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (!alnum && std::string_view("!#$%&'*+-.^_`|~").find(c) == std::string_view::npos) {
      return false;
    }
  }
  return true;
}

}  // namespace

// The HTTP library's request processing, run on a stream of our own.
class HttpServer::Processor : public httplib::Server {
 public:
  Processor() {
    set_keep_alive_timeout(HttpServer::kHeadTimeout.count());
    set_keep_alive_max_count(HttpServer::kMaxRequestsPerConnection);
    set_post_routing_handler([](const httplib::Request&, httplib::Response& res) {
      if (answer_closes != nullptr && res.get_header_value("Connection") == "close") {
        *answer_closes = true;
      }
    });
  }

  bool Process(httplib::Stream& stream, bool last, bool& closed,
               const std::function<void(httplib::Request&)>& setup) {
    return process_request(stream, last, closed, setup);
  }

  // Streamed answers stop once the library believes its listener is gone.
  void ServeFrom(net::Socket listener) { svr_sock_ = listener; }
};

void HttpServer::StartDetached(std::function<void()> work) { std::thread(std::move(work)).detach(); }

HttpServer::HttpServer(ThreadStarter start)
    : processor_(std::make_unique<Processor>()), start_(std::move(start)) {}

HttpServer::~HttpServer() {
  if (listener_ != net::kNoSocket) net::Close(listener_);
}

httplib::Server& HttpServer::Routes() { return *processor_; }

Status HttpServer::Listen() {
  Result<net::Socket> listener = net::ListenLoopback(&port_);
  if (!listener.ok()) return listener.error();
  listener_ = *listener;
  return Status::OK();
}

Status HttpServer::Serve() {
  processor_->ServeFrom(listener_);
  max_connections_ = net::ConnectionLimit();
  if (Status s = poller_.Open(); !s.ok()) return s;
  if (!poller_.Add(listener_)) return ErrnoError("poll");
  std::vector<net::Socket> ready;
  for (;;) {
    int timeout = ExpireHeads();
    if (accept_paused_) {
      auto rest = std::chrono::ceil<std::chrono::milliseconds>(resume_accepting_ - Clock::now());
      if (rest.count() <= 0) {
        PauseAccepting(false);
      } else if (timeout < 0 || rest.count() < timeout) {
        timeout = static_cast<int>(rest.count());
      }
    }
    bool woken = false;
    if (Status s = poller_.Wait(timeout, ready, woken); !s.ok()) return s;
    if (woken) TakeHandedBack();
    for (net::Socket socket : ready) {
      if (socket == listener_) {
        AcceptAll();
      } else {
        Receive(socket);
      }
    }
  }
}

void HttpServer::AcceptAll() {
  // A bounded batch, so that a flood of connections cannot hold up the
  // heads already waiting.
  for (int i = 0; i < 256; ++i) {
    if (waiting_.size() + busy_ >= max_connections_ && !EvictOldestWaiting()) {
      PauseAccepting(true);
      return;
    }
    net::Socket socket = net::kNoSocket;
    switch (net::Accept(listener_, &socket)) {
      case net::Accepted::kConnection:
        Watch(std::make_unique<Connection>(socket));
        break;
      case net::Accepted::kRetry:
        break;
      case net::Accepted::kNoResources:
        if (EvictOldestWaiting()) break;
        PauseAccepting(true);
        return;
      case net::Accepted::kNone:
        return;
    }
  }
}

void HttpServer::Watch(std::unique_ptr<Connection> conn) {
  net::Socket socket = conn->socket;
  if (!poller_.Add(socket)) return;  // closed with `conn`
  conn->serial = ++next_serial_;
  deadlines_.push_back({Clock::now() + kHeadTimeout, socket, conn->serial});
  bool has_bytes = !conn->buffer.empty();
  waiting_[socket] = std::move(conn);
  // A pipelined request may have arrived with the previous one.
  if (has_bytes) Receive(socket);
}

void HttpServer::Receive(net::Socket socket) {
  auto it = waiting_.find(socket);
  if (it == waiting_.end()) return;
  Connection& conn = *it->second;
  bool ended = false;
  char chunk[16 << 10];
  while (!ended && conn.buffer.size() <= kMaxHeadSize) {
    ssize_t n = net::Receive(socket, chunk, sizeof chunk);
    if (n > 0) {
      conn.buffer.append(chunk, static_cast<size_t>(n));
    } else {
      ended = n != net::kWouldBlock;
      break;
    }
  }
  std::optional<size_t> head = HeadLength(conn.buffer, conn.scanned);
  conn.scanned = conn.buffer.size();
  if (head && *head <= kMaxHeadSize) {
    conn.head_length = *head;
    std::unique_ptr<Connection> ready = std::move(it->second);
    Forget(socket);
    Dispatch(std::move(ready));
  } else if (head || conn.buffer.size() > kMaxHeadSize) {
    net::SendAndForget(socket, kHeadTooLarge);
    Forget(socket);
  } else if (ended) {
    Forget(socket);
  }
}

void HttpServer::Forget(net::Socket socket) {
  poller_.Remove(socket);
  waiting_.erase(socket);  // closes the connection unless it was moved out
}

void HttpServer::Dispatch(std::unique_ptr<Connection> conn) {
  ++busy_;
  Connection* handed = conn.release();
  try {
    start_([this, handed] { Handle(std::unique_ptr<Connection>(handed)); });
  } catch (const std::exception&) {
    // The system refuses a thread: this connection is refused, the server
    // goes on.
    --busy_;
    std::unique_ptr<Connection> refused(handed);
    net::SendAndForget(refused->socket, kNoThread);
  }
}

void HttpServer::Handle(std::unique_ptr<Connection> conn) {
  bool reusable = false;
  try {
    RequestHead head = ParseHead(std::string_view(conn->buffer).substr(0, conn->head_length));
    size_t head_length = conn->head_length;
    bool renamed = !LibraryRoutes(head.method) && IsToken(head.method);
    if (renamed) {
      conn->buffer.replace(0, head.method.size(), "POST");
      head_length = head_length - head.method.size() + 4;
    }
    size_t limit = head.body_length ? head_length + *head.body_length : SIZE_MAX;
    ConnectionStream stream(*conn, limit);
    bool last = ++conn->requests >= kMaxRequestsPerConnection;
    bool closed = false, closing_answer = false;
    answer_closes = &closing_answer;
    bool answered = processor_->Process(stream, last, closed, [&](httplib::Request& req) {
      if (renamed) req.set_header(kOriginalMethod, head.method);
    });
    answer_closes = nullptr;
    // Reused only when this request's bytes were read exactly, so that the
    // next request starts where this one ended.
    reusable = answered && !closed && !last && !closing_answer && !stream.peer_closed() &&
               head.body_length && stream.consumed() == limit;
    stream.Finish();
  } catch (const std::exception&) {
    answer_closes = nullptr;
  }
  if (reusable) {
    HandBack(std::move(conn));
    return;
  }
  conn.reset();
  --busy_;
}

void HttpServer::HandBack(std::unique_ptr<Connection> conn) {
  {
    std::lock_guard lock(handed_back_mu_);
    handed_back_.push_back(std::move(conn));
  }
  poller_.Wake();
}

void HttpServer::TakeHandedBack() {
  std::vector<std::unique_ptr<Connection>> back;
  {
    std::lock_guard lock(handed_back_mu_);
    back.swap(handed_back_);
  }
  for (std::unique_ptr<Connection>& conn : back) {
    --busy_;
    Watch(std::move(conn));
  }
}

int HttpServer::ExpireHeads() {
  auto now = Clock::now();
  while (!deadlines_.empty()) {
    const Deadline& next = deadlines_.front();
    auto it = waiting_.find(next.socket);
    bool current = it != waiting_.end() && it->second->serial == next.serial;
    if (current && next.at > now) {
      return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(next.at - now).count());
    }
    if (current) Forget(next.socket);
    deadlines_.pop_front();
  }
  return -1;
}

bool HttpServer::EvictOldestWaiting() {
  while (!deadlines_.empty()) {
    Deadline next = deadlines_.front();
    deadlines_.pop_front();
    auto it = waiting_.find(next.socket);
    if (it != waiting_.end() && it->second->serial == next.serial) {
      Forget(next.socket);
      return true;
    }
  }
  return false;
}

void HttpServer::PauseAccepting(bool pause) {
  accept_paused_ = pause;
  if (pause) resume_accepting_ = Clock::now() + kAcceptPause;
  poller_.Pause(listener_, pause);
}

}  // namespace orv::server
