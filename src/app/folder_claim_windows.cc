#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "app/instance.h"
#include "core/fs.h"
#include "core/native_fs.h"

namespace orv::app {

// The lock file's handle is not inherited: a child process (a browser, a
// tool server) must not keep the claim alive after this process ended.
FolderClaim::FolderClaim(const std::string& data_dir) {
  fd_ = native::Open(fs::Join(data_dir, "instance.lock"), O_RDWR | O_CREAT);
  Take();
}

FolderClaim::~FolderClaim() {
  if (fd_ >= 0) native::Close(fd_);
}

bool FolderClaim::Take() {
  if (held_ || fd_ < 0) return held_;
  OVERLAPPED first_byte{};
  held_ = LockFileEx(reinterpret_cast<HANDLE>(_get_osfhandle(fd_)),
                     LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &first_byte);
  if (!held_ && GetLastError() != ERROR_LOCK_VIOLATION) {
    // A file system without locks: the folder cannot carry a claim.
    native::Close(fd_);
    fd_ = -1;
  }
  return held_;
}

}  // namespace orv::app
