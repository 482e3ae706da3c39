#include "app/fatal.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace orv::app {

std::string LookPath(const std::string& program) {
  if (program.find('/') != std::string::npos) {
    return ::access(program.c_str(), X_OK) == 0 ? program : "";
  }
  const char* path = std::getenv("PATH");
  std::string_view rest = path == nullptr ? "" : path;
  for (;;) {
    size_t colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    std::string candidate(dir.empty() ? std::string_view(".") : dir);
    candidate.append("/").append(program);
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (colon == std::string_view::npos) return "";
    rest.remove_prefix(colon + 1);
  }
}

void Fatal(const std::string& message) {
  std::fprintf(stderr, "Orvandelle: %s\n", message.c_str());
  std::fflush(stderr);
  std::string zenity = LookPath("zenity");
  if (!zenity.empty()) {
    pid_t pid = ::fork();
    if (pid == 0) {
      std::string text = "--text=" + message;
      ::execl(zenity.c_str(), "zenity", "--error", "--title=Orvandelle", text.c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    if (pid > 0) {
      int status = 0;
      ::waitpid(pid, &status, 0);
    }
  }
  std::exit(1);
}

}  // namespace orv::app
