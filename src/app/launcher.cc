#include "app/launcher.h"

#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "app/fatal.h"
#include "core/log.h"

namespace orv::app {

// Hands the address to the desktop's default browser and keeps the program
// alive while the page keeps pinging.
void OpenWindow(const std::string& url, const LivenessQuery& last_ping) {
  std::string opener = LookPath("xdg-open");
  if (!opener.empty()) {
    pid_t pid = ::fork();
    if (pid == 0) {
      ::execl(opener.c_str(), "xdg-open", url.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    if (pid > 0) ::waitpid(pid, nullptr, 0);
  } else {
    log::Line("Kein Programm zum Öffnen der Oberfläche gefunden.");
  }
  if (!last_ping) return;
  for (;;) {
    std::this_thread::sleep_for(std::chrono::seconds(10));
    if (Clock::now() - last_ping() > std::chrono::seconds(60)) return;
  }
}

}  // namespace orv::app
