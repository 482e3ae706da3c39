#include "store/read_into.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/fs.h"

namespace orv::store {

Status ReadInto(const std::string& path, std::string* buffer) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return ErrnoError("open " + path);
  struct stat st{};
  size_t expected = ::fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<size_t>(st.st_size) : 0;
  // Room beyond the expected size, so that the end of the file shows as a
  // short read and the text keeps the spare that fs::ReadFile promises;
  // it grows should the file have grown meanwhile.
  buffer->resize(expected + fs::kReadFileSpare);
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
  if (buffer->size() - done < fs::kReadFileSpare) buffer->reserve(done + fs::kReadFileSpare);
  buffer->resize(done);
  return Status::OK();
}

}  // namespace orv::store
