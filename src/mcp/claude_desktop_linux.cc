// Claude Desktop's configuration on Linux: in $XDG_CONFIG_HOME/Claude, or
// ~/.config/Claude when that variable is unset or empty.
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "mcp/claude_desktop.h"

namespace orv::mcp {

std::string ClaudeDesktopConfig() {
  std::string folder;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && *xdg != '\0') {
    folder = xdg;
    // A relative path there leaves the folder undetermined.
    if (folder.front() != '/') return "";
  } else {
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') return "";
    folder = std::string(home) + "/.config";
  }
  std::string path = folder + "/Claude/claude_desktop_config.json";
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return "";
  return path;
}

}  // namespace orv::mcp
