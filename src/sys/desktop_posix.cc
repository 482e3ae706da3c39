#include "sys/desktop.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "core/fs.h"
#include "sys/process.h"

namespace orv::sys {

namespace {

std::string HomeDir() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') return home;
  if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr) {
    return pw->pw_dir;
  }
  return "/";
}

std::string Trim(const std::string& s) {
  const char* space = " \t\r\n";
  size_t begin = s.find_first_not_of(space);
  if (begin == std::string::npos) return "";
  return s.substr(begin, s.find_last_not_of(space) - begin + 1);
}

std::string WithoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

void Open(const std::string& target) {
  Result<pid_t> pid = Spawn({"xdg-open", target});
  if (!pid.ok()) return;
  std::thread([pid = *pid] { Wait(pid); }).detach();
}

std::string Downloads() {
  std::string home = HomeDir();
  Result<std::string> out = Output({"xdg-user-dir", "DOWNLOAD"});
  if (out.ok()) {
    std::string dir = Trim(*out);
    if (!dir.empty() && WithoutTrailingSlash(dir) != WithoutTrailingSlash(home)) return dir;
  }
  return fs::Join(home, "Downloads");
}

}  // namespace orv::sys
