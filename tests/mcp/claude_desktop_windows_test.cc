// Where Claude Desktop's configuration is looked for on Windows: in the
// folder that AppData names.
#include <gtest/gtest.h>

#include "mcp/claude_desktop.h"
#include "mcp_fixture.h"
#include "support/env.h"
#include "support/temp_dir.h"

namespace orv::mcp {
namespace {

using orv::testing::TempDir;
using orv::testing::WriteText;

TEST(ClaudeDesktopTest, FindsTheFileUnderAppData) {
  TempDir roaming;
  std::string saved = std::getenv("APPDATA") ? std::getenv("APPDATA") : "";
  std::string folder = testing::NativePath(roaming.path());

  orv::testing::SetEnv("APPDATA", folder.c_str());
  EXPECT_EQ(ClaudeDesktopConfig(), "");
  WriteText(roaming.Sub("Claude/claude_desktop_config.json"), "{}");
  EXPECT_EQ(ClaudeDesktopConfig(), folder + "\\Claude\\claude_desktop_config.json");
  // Without AppData the folder is unknown.
  orv::testing::UnsetEnv("APPDATA");
  EXPECT_EQ(ClaudeDesktopConfig(), "");

  if (!saved.empty()) orv::testing::SetEnv("APPDATA", saved.c_str());
}

}  // namespace
}  // namespace orv::mcp
