#include "core/log.h"

#include <fcntl.h>

#include <mutex>

#include "core/native_fs.h"
#include "core/timefmt.h"

namespace orv::log {

namespace {
constexpr int kStderr = 2;
std::mutex mu;
int fd = kStderr;
}  // namespace

Status OpenFile(const std::string& path) {
  int f = native::Open(path, O_WRONLY | O_CREAT | O_APPEND);
  if (f < 0) return ErrnoError(path);
  std::lock_guard lock(mu);
  if (fd != kStderr) native::Close(fd);
  fd = f;
  return Status::OK();
}

void Truncate() {
  std::lock_guard lock(mu);
  // Lines are appended, so the next one starts at the beginning again.
  if (fd != kStderr) (void)native::Truncate(fd);
}

void Line(std::string_view text) {
  std::string line = LogStamp(Clock::now());
  line += ' ';
  line += text;
  if (line.back() != '\n') line += '\n';
  std::lock_guard lock(mu);
  size_t done = 0;
  while (done < line.size()) {
    ssize_t n = native::Write(fd, line.data() + done, line.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
}

int Descriptor() {
  std::lock_guard lock(mu);
  return fd;
}

}  // namespace orv::log
