#include "core/fs.h"

#include <fcntl.h>

#include <cerrno>

#include "core/native_fs.h"
#include "core/random.h"

namespace orv::fs {
namespace {

size_t LastSeparator(const std::string& path) {
  for (size_t i = path.size(); i-- > 0;) {
    if (native::IsSeparator(path[i])) return i;
  }
  return std::string::npos;
}

}  // namespace

Status MakeDirs(const std::string& dir) {
  if (dir.empty()) return Status::OK();
  switch (native::Kind(dir)) {
    case native::PathKind::kFolder: return Status::OK();
    case native::PathKind::kOther:
      errno = ENOTDIR;
      return ErrnoError("mkdir " + dir);
    default: break;
  }
  size_t slash = LastSeparator(dir);
  if (slash != std::string::npos && slash >= native::RootLength(dir)) {
    Status parent = MakeDirs(dir.substr(0, slash));
    if (!parent.ok()) return parent;
  }
  if (native::MakeDir(dir) != 0 && errno != EEXIST) return ErrnoError("mkdir " + dir);
  return Status::OK();
}

Status WriteFile(const std::string& path, std::string_view bytes) {
  std::string dir = Dir(path);
  if (Status s = MakeDirs(dir); !s.ok()) return s;
  std::string tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    tmp = Join(dir, ".tmp-" + RandomHex(8));
    fd = native::Open(tmp, O_WRONLY | O_CREAT | O_EXCL);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return ErrnoError("open " + tmp);
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = native::Write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      Error e = ErrnoError("write " + tmp);
      native::Close(fd);
      native::Remove(tmp);
      return e;
    }
    done += static_cast<size_t>(n);
  }
  if (native::Close(fd) != 0) {
    Error e = ErrnoError("close " + tmp);
    native::Remove(tmp);
    return e;
  }
  if (native::Rename(tmp, path) != 0) {
    Error e = ErrnoError("rename " + path);
    native::Remove(tmp);
    return e;
  }
  return Status::OK();
}

Result<std::string> ReadFile(const std::string& path) {
  int fd = native::Open(path, O_RDONLY);
  if (fd < 0) return ErrnoError("open " + path);
  std::string out;
  if (int64_t size = native::Size(fd); size > 0) out.reserve(static_cast<size_t>(size));
  char buf[65536];
  for (;;) {
    ssize_t n = native::Read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      Error e = ErrnoError("read " + path);
      native::Close(fd);
      return e;
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  native::Close(fd);
  return out;
}

std::string Dir(const std::string& path) {
  size_t slash = LastSeparator(path);
  if (slash == std::string::npos) return ".";
  // The root keeps its separator: "/" and "C:\\" are folders, "C:" is not.
  if (slash < native::RootLength(path)) return path.substr(0, slash + 1);
  return path.substr(0, slash);
}

std::string Join(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  if (native::IsSeparator(dir.back())) return dir + name;
  return dir + "/" + name;
}

}  // namespace orv::fs
