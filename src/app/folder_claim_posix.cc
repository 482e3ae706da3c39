#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "app/instance.h"
#include "core/fs.h"

namespace orv::app {

FolderClaim::FolderClaim(const std::string& data_dir) {
  // Close-on-exec: a child process (a browser, a tool server) must not keep
  // holding the claim after this process ended.
  fd_ = ::open(fs::Join(data_dir, "instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  Take();
}

FolderClaim::~FolderClaim() {
  if (fd_ >= 0) ::close(fd_);
}

bool FolderClaim::Take() {
  if (held_ || fd_ < 0) return held_;
  held_ = ::flock(fd_, LOCK_EX | LOCK_NB) == 0;
  if (!held_ && errno != EWOULDBLOCK) {
    // A file system without locks: the folder cannot carry a claim.
    ::close(fd_);
    fd_ = -1;
  }
  return held_;
}

}  // namespace orv::app
