#include "server/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "server/request_head.h"

namespace orv::server {

namespace {

using Clock = std::chrono::steady_clock;

// Descriptors left free for what the handlers open (files, pipes, sockets).
constexpr size_t kDescriptorReserve = 64;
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

// A last word to a connection that is closed next; never waits.
void SendAndForget(int fd, std::string_view text) {
  (void)::send(fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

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
  void ServeFrom(int listener) { svr_sock_ = listener; }
};

void HttpServer::StartDetached(std::function<void()> work) { std::thread(std::move(work)).detach(); }

HttpServer::HttpServer(ThreadStarter start)
    : processor_(std::make_unique<Processor>()), start_(std::move(start)) {}

HttpServer::~HttpServer() {
  for (int fd : {listener_, epoll_, wake_}) {
    if (fd >= 0) ::close(fd);
  }
}

httplib::Server& HttpServer::Routes() { return *processor_; }

Status HttpServer::Listen() {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (listener_ < 0) return ErrnoError("socket");
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sa;
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    return ErrnoError("listen tcp 127.0.0.1:0");
  }
  // A browser opens many connections at once when a page loads.
  if (::listen(listener_, SOMAXCONN) != 0) return ErrnoError("listen tcp 127.0.0.1:0");
  if (::getsockname(listener_, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
    return ErrnoError("listen tcp 127.0.0.1:0");
  }
  port_ = ntohs(sa.sin_port);
  return Status::OK();
}

Status HttpServer::Serve() {
  processor_->ServeFrom(listener_);
  rlimit files{};
  ::getrlimit(RLIMIT_NOFILE, &files);
  max_connections_ = files.rlim_cur > 2 * kDescriptorReserve ? files.rlim_cur - kDescriptorReserve
                                                               : files.rlim_cur / 2;
  epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
  wake_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (epoll_ < 0 || wake_ < 0) return ErrnoError("epoll");
  for (int fd : {listener_, wake_}) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev) != 0) return ErrnoError("epoll");
  }
  std::vector<epoll_event> events(256);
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
    int n = ::epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), timeout);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return ErrnoError("epoll_wait");
    for (int i = 0; i < n; ++i) {
      int fd = events[i].data.fd;
      if (fd == listener_) {
        AcceptAll();
      } else if (fd == wake_) {
        uint64_t count;
        (void)!::read(wake_, &count, sizeof count);
        TakeHandedBack();
      } else {
        Receive(fd);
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
    int fd = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        if (EvictOldestWaiting()) continue;
        PauseAccepting(true);
      }
      return;
    }
    // Answers are written in whole pieces; waiting to fill packets only
    // delays them.
    int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    Watch(std::make_unique<Connection>(fd));
  }
}

void HttpServer::Watch(std::unique_ptr<Connection> conn) {
  int fd = conn->fd;
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = fd;
  if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev) != 0) return;  // closed with `conn`
  conn->serial = ++next_serial_;
  deadlines_.push_back({Clock::now() + kHeadTimeout, fd, conn->serial});
  bool has_bytes = !conn->buffer.empty();
  waiting_[fd] = std::move(conn);
  // A pipelined request may have arrived with the previous one.
  if (has_bytes) Receive(fd);
}

void HttpServer::Receive(int fd) {
  auto it = waiting_.find(fd);
  if (it == waiting_.end()) return;
  Connection& conn = *it->second;
  bool ended = false;
  char chunk[16 << 10];
  while (!ended && conn.buffer.size() <= kMaxHeadSize) {
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n > 0) {
      conn.buffer.append(chunk, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      ended = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
      break;
    }
  }
  std::optional<size_t> head = HeadLength(conn.buffer, conn.scanned);
  conn.scanned = conn.buffer.size();
  if (head && *head <= kMaxHeadSize) {
    conn.head_length = *head;
    std::unique_ptr<Connection> ready = std::move(it->second);
    Forget(fd);
    Dispatch(std::move(ready));
  } else if (head || conn.buffer.size() > kMaxHeadSize) {
    SendAndForget(fd, kHeadTooLarge);
    Forget(fd);
  } else if (ended) {
    Forget(fd);
  }
}

void HttpServer::Forget(int fd) {
  ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
  waiting_.erase(fd);  // closes the connection unless it was moved out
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
    SendAndForget(refused->fd, kNoThread);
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
  uint64_t one = 1;
  (void)!::write(wake_, &one, sizeof one);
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
    auto it = waiting_.find(next.fd);
    bool current = it != waiting_.end() && it->second->serial == next.serial;
    if (current && next.at > now) {
      return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(next.at - now).count());
    }
    if (current) Forget(next.fd);
    deadlines_.pop_front();
  }
  return -1;
}

bool HttpServer::EvictOldestWaiting() {
  while (!deadlines_.empty()) {
    Deadline next = deadlines_.front();
    deadlines_.pop_front();
    auto it = waiting_.find(next.fd);
    if (it != waiting_.end() && it->second->serial == next.serial) {
      Forget(next.fd);
      return true;
    }
  }
  return false;
}

void HttpServer::PauseAccepting(bool pause) {
  accept_paused_ = pause;
  if (pause) resume_accepting_ = Clock::now() + kAcceptPause;
  epoll_event ev{};
  ev.events = pause ? 0u : static_cast<uint32_t>(EPOLLIN);
  ev.data.fd = listener_;
  ::epoll_ctl(epoll_, EPOLL_CTL_MOD, listener_, &ev);
}

}  // namespace orv::server
