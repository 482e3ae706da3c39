// Clearing what earlier updates left beside the executable: moved-aside old
// programs (".old-" copies) and the temporary files of an installation that
// was killed. Files another installation still holds locked stay.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>

#include "brand/update.h"
#include "core/fs.h"

namespace orv::brand {
namespace {

bool IsLeftover(std::string_view name, std::string_view old_prefix) {
  return name.starts_with(old_prefix) || name.starts_with(".orvandelle-update-") ||
         name.starts_with(".orvandelle-new-");
}

// Removes `path` unless another process holds it locked.
void RemoveUnlocked(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    ::unlink(path.c_str());  // a link or an unreadable file: nobody's work in progress
    return;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) ::unlink(path.c_str());
  ::close(fd);
}

}  // namespace

void CleanupOld() {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n > 0) CleanupOldAt(std::string(buf, static_cast<size_t>(n)));
}

void CleanupOldAt(const std::string& exe_path) {
  std::string folder = fs::Dir(exe_path);
  std::string old_prefix = exe_path.substr(exe_path.find_last_of('/') + 1) + ".old-";
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return;
  while (dirent* e = ::readdir(dir)) {
    if (IsLeftover(e->d_name, old_prefix)) RemoveUnlocked(fs::Join(folder, e->d_name));
  }
  ::closedir(dir);
}

}  // namespace orv::brand
