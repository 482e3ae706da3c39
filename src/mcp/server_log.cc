#include "mcp/server_log.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/fs.h"

namespace orv::mcp {

ServerLog::ServerLog(const std::string& path, size_t limit) : limit_(limit) {
  (void)::mkdir(fs::Dir(path).c_str(), 0700);
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
}

ServerLog::~ServerLog() {
  if (fd_ >= 0) ::close(fd_);
}

void ServerLog::Append(std::string_view bytes) {
  if (fd_ < 0 || cut_) return;
  if (written_ + bytes.size() > limit_) {
    bytes = bytes.substr(0, limit_ - written_);
    cut_ = true;
  }
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<size_t>(n));
    written_ += static_cast<size_t>(n);
  }
  if (cut_) {
    constexpr std::string_view kCut = "\n[Orvandelle: Protokoll gekürzt – weitere Ausgaben verworfen]\n";
    (void)!::write(fd_, kCut.data(), kCut.size());
  }
}

void ServerLog::Pump(int from, int wake_fd) {
  char buf[65536];
  pollfd fds[2] = {{from, POLLIN, 0}, {wake_fd, POLLIN, 0}};
  for (;;) {
    int ready = ::poll(fds, 2, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0 || (fds[1].revents & POLLIN) != 0) break;
    ssize_t n = ::read(from, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::lock_guard lock(mu_);
    Append(std::string_view(buf, static_cast<size_t>(n)));
  }
  std::lock_guard lock(mu_);
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void ServerLog::Note(std::string_view line) {
  std::lock_guard lock(mu_);
  if (fd_ < 0) return;
  std::string text = "[Orvandelle: " + std::string(line) + "]\n";
  // The program's own lines are never cut.
  (void)!::write(fd_, text.data(), text.size());
}

}  // namespace orv::mcp
