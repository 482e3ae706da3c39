// Where Claude Desktop keeps its configuration, for importing its servers.
#pragma once

#include <string>

namespace orv::mcp {

// The path of "claude_desktop_config.json" in the user's configuration
// folder when that file exists, else the empty text (also when the folder
// cannot be determined). Each platform has its own implementation.
std::string ClaudeDesktopConfig();

}  // namespace orv::mcp
