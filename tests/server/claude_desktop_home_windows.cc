#include "server/claude_desktop_home.h"

namespace orv::testing {

// The roaming application data folder, as the environment names it.
ClaudeDesktopHome::ClaudeDesktopHome(const std::string& dir) : dir_(dir), env_("AppData", dir) {}

std::string ClaudeDesktopHome::ConfigFile() const { return dir_ + "\\Claude\\claude_desktop_config.json"; }

}  // namespace orv::testing
