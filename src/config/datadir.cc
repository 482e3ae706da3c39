#include "config/datadir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "core/fs.h"
#include "core/random.h"

namespace orv::config {

namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

std::string UserConfigDir() {
  std::string xdg = Env("XDG_CONFIG_HOME");
  if (!xdg.empty() && xdg[0] == '/') return xdg;
  std::string home = Env("HOME");
  if (!home.empty()) return fs::Join(home, ".config");
  return "";
}

std::string TempDir() {
  std::string tmp = Env("TMPDIR");
  return tmp.empty() ? "/tmp" : tmp;
}

}  // namespace

std::string ExeDir() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "";
  buf[n] = '\0';
  std::string path(buf);
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) != nullptr) path = resolved;
  return fs::Dir(path);
}

std::string AdoptLegacy(const std::string& old_dir, const std::string& new_dir) {
  struct stat st{};
  if (::lstat(new_dir.c_str(), &st) != 0 && errno == ENOENT) {
    if (::stat(old_dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      (void)::rename(old_dir.c_str(), new_dir.c_str());
    }
  }
  return new_dir;
}

bool Writable(const std::string& dir) {
  if (!fs::MakeDirs(dir).ok()) return false;
  std::string probe = fs::Join(dir, ".probe-" + RandomHex(8));
  int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  ::close(fd);
  ::unlink(probe.c_str());
  return true;
}

std::string DataDir() {
  std::string env = Env("ORVANDELLE_DATA");
  if (!env.empty()) return env;

  std::string exe_dir = ExeDir();
  if (!exe_dir.empty()) {
    std::string candidate = AdoptLegacy(fs::Join(exe_dir, "Silvarune-Daten"),
                                        fs::Join(exe_dir, "Orvandelle-Daten"));
    if (Writable(candidate)) return candidate;
  }

  std::string base = UserConfigDir();
  if (base.empty()) base = TempDir();
  return AdoptLegacy(fs::Join(base, "Silvarune"), fs::Join(base, "Orvandelle"));
}

}  // namespace orv::config
