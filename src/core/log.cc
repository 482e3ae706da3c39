#include "core/log.h"

#include <fcntl.h>
#include <unistd.h>

#include <mutex>

#include "core/timefmt.h"

namespace orv::log {

namespace {
std::mutex mu;
int fd = STDERR_FILENO;
}  // namespace

Status OpenFile(const std::string& path) {
  int f = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (f < 0) return ErrnoError(path);
  std::lock_guard lock(mu);
  if (fd != STDERR_FILENO) ::close(fd);
  fd = f;
  return Status::OK();
}

void Truncate() {
  std::lock_guard lock(mu);
  // Lines are appended, so the next one starts at the beginning again.
  if (fd != STDERR_FILENO) (void)::ftruncate(fd, 0);
}

void Line(std::string_view text) {
  std::string line = LogStamp(Clock::now());
  line += ' ';
  line += text;
  if (line.back() != '\n') line += '\n';
  std::lock_guard lock(mu);
  size_t done = 0;
  while (done < line.size()) {
    ssize_t n = ::write(fd, line.data() + done, line.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
}

int Descriptor() {
  std::lock_guard lock(mu);
  return fd;
}

}  // namespace orv::log
