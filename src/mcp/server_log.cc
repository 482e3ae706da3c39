#include "mcp/server_log.h"

#include <fcntl.h>

#include <cerrno>

#include "core/fs.h"
#include "core/native_fs.h"

namespace orv::mcp {

ServerLog::ServerLog(const std::string& path, size_t limit) : limit_(limit) {
  (void)native::MakeDir(fs::Dir(path));
  fd_ = native::Open(path, O_WRONLY | O_CREAT | O_TRUNC);
}

ServerLog::~ServerLog() {
  if (fd_ >= 0) native::Close(fd_);
}

void ServerLog::Append(std::string_view bytes) {
  if (fd_ < 0 || cut_) return;
  if (written_ + bytes.size() > limit_) {
    bytes = bytes.substr(0, limit_ - written_);
    cut_ = true;
  }
  while (!bytes.empty()) {
    ssize_t n = native::Write(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<size_t>(n));
    written_ += static_cast<size_t>(n);
  }
  if (cut_) {
    constexpr std::string_view kCut = "\n[Orvandelle: Protokoll gekürzt – weitere Ausgaben verworfen]\n";
    (void)!native::Write(fd_, kCut.data(), kCut.size());
  }
}

void ServerLog::Pump(const Pipe& from, const Wakeup& wake) {
  char buf[65536];
  while (size_t n = ReadSome(from, buf, sizeof buf, wake)) {
    std::lock_guard lock(mu_);
    Append(std::string_view(buf, n));
  }
  std::lock_guard lock(mu_);
  if (fd_ >= 0) native::Close(fd_);
  fd_ = -1;
}

void ServerLog::Note(std::string_view line) {
  std::lock_guard lock(mu_);
  if (fd_ < 0) return;
  std::string text = "[Orvandelle: " + std::string(line) + "]\n";
  // The program's own lines are never cut.
  (void)!native::Write(fd_, text.data(), text.size());
}

}  // namespace orv::mcp
