// Claude Desktop's configuration on Windows: in %AppData%\Claude.
#include <windows.h>

#include "core/wide.h"
#include "mcp/claude_desktop.h"
#include "mcp/windows_helpers.h"

namespace orv::mcp {

std::string ClaudeDesktopConfig() {
  std::wstring folder = EnvironmentVariable(L"AppData");
  if (folder.empty()) return "";
  std::wstring path = folder + L"\\Claude\\claude_desktop_config.json";
  DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return "";
  return Narrow(path);
}

}  // namespace orv::mcp
