// What the files of an installation do alike on every system.
#include <cerrno>

#include "brand/program_files.h"
#include "core/native_fs.h"

namespace orv::brand {

Status TempFile::Write(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = native::Write(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return ErrnoError("Schreiben fehlgeschlagen");
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return Status::OK();
}

Status TempFile::Sync() {
  if (native::Sync(fd_) != 0) return ErrnoError("Schreiben fehlgeschlagen");
  return Status::OK();
}

}  // namespace orv::brand
