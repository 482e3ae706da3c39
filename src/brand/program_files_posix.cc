#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "brand/program_files.h"
#include "core/fs.h"

namespace orv::brand {

const std::string_view kArchiveProgram[2] = {"Orvandelle/Orvandelle", "Silvarune/Silvarune"};
const char kSystemName[] = "linux";

// The file is locked (flock) for as long as it is open: CleanupOld takes
// only files it can lock.
Result<TempFile> TempFile::Create(const std::string& folder, const char* prefix) {
  std::string path = fs::Join(folder, std::string(prefix) + "XXXXXX");
  int fd = ::mkostemp(path.data(), O_CLOEXEC);
  if (fd < 0) return ErrnoError("Datei kann nicht angelegt werden");
  ::flock(fd, LOCK_EX);
  return TempFile(path, fd);
}

TempFile::TempFile(TempFile&& o) noexcept
    : path_(std::move(o.path_)), fd_(o.fd_), replaced_(o.replaced_) {
  o.fd_ = -1;
  o.path_.clear();
}

TempFile::~TempFile() {
  if (!replaced_ && !path_.empty()) ::unlink(path_.c_str());
  if (fd_ >= 0) ::close(fd_);
}

Status TempFile::MakeExecutable() {
  if (::fchmod(fd_, 0755) != 0) return ErrnoError("Rechte nicht setzbar");
  return Status::OK();
}

Status TempFile::Replace(const std::string& exe_path) {
  if (std::rename(path_.c_str(), exe_path.c_str()) != 0) {
    return ErrnoError("Programm kann nicht ersetzt werden");
  }
  replaced_ = true;
  if (int dir = ::open(fs::Dir(exe_path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return Status::OK();
}

std::string ExecutablePath(bool resolve_links) {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "";
  std::string path(buf, static_cast<size_t>(n));
  if (!resolve_links) return path;
  if (char* resolved = ::realpath(path.c_str(), nullptr)) {
    path = resolved;
    std::free(resolved);
  }
  return path;
}

void RemoveUnlessInUse(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    ::unlink(path.c_str());  // a link or an unreadable file: nobody's work in progress
    return;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) ::unlink(path.c_str());
  ::close(fd);
}

}  // namespace orv::brand
