#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "config/system_folders.h"
#include "core/fs.h"

namespace orv::config {
namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

}  // namespace

std::string ExePath() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "";
  buf[n] = '\0';
  std::string path(buf);
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) != nullptr) path = resolved;
  return path;
}

std::string UserConfigDir() {
  std::string xdg = Env("XDG_CONFIG_HOME");
  if (!xdg.empty() && xdg[0] == '/') return xdg;
  std::string home = Env("HOME");
  if (!home.empty()) return fs::Join(home, ".config");
  return "";
}

std::string SystemTempDir() {
  std::string tmp = Env("TMPDIR");
  return tmp.empty() ? "/tmp" : tmp;
}

}  // namespace orv::config
