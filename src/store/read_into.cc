#include "store/read_into.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace orv::store {

Status ReadInto(const std::string& path, std::string* buffer) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return ErrnoError("open " + path);
  struct stat st{};
  size_t expected = ::fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<size_t>(st.st_size) : 0;
  // One byte more than expected, so that the end of the file shows as a
  // short read, and room to grow should the file have grown meanwhile.
  buffer->resize(expected + 1);
  size_t done = 0;
  for (;;) {
    if (done == buffer->size()) buffer->resize(buffer->size() * 2);
    ssize_t n = ::read(fd, buffer->data() + done, buffer->size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      Error e = ErrnoError("read " + path);
      ::close(fd);
      return e;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  buffer->resize(done);
  return Status::OK();
}

}  // namespace orv::store
