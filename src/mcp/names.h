// Names derived from server and tool names: safe for file names and for the
// tool names the model sees.
#pragma once

#include <string>
#include <string_view>

namespace orv::mcp {

// `name` with every maximal run of characters other than A-Z, a-z, 0-9, "_"
// and "-" (a multi-byte character included) replaced by one "_".
std::string SanitizeName(std::string_view name);

// The log file of a server, relative to the data folder:
// "logs/mcp-" + SanitizeName(name) + ".log".
std::string LogFileName(std::string_view server_name);

}  // namespace orv::mcp
