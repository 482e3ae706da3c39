#include "server/claude_desktop_home.h"

namespace orv::testing {

ClaudeDesktopHome::ClaudeDesktopHome(const std::string& dir) : dir_(dir), env_("XDG_CONFIG_HOME", dir) {}

std::string ClaudeDesktopHome::ConfigFile() const { return dir_ + "/Claude/claude_desktop_config.json"; }

}  // namespace orv::testing
