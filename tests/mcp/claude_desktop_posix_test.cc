// Where Claude Desktop's configuration is looked for on Linux.
#include <cstdlib>

#include <gtest/gtest.h>

#include "mcp/claude_desktop.h"
#include "support/temp_dir.h"

namespace orv::mcp {
namespace {

using orv::testing::TempDir;
using orv::testing::WriteText;

TEST(ClaudeDesktopTest, FindsTheFileUnderHomeOrXdg) {
  TempDir home;
  const char* old_home = std::getenv("HOME");
  const char* old_xdg = std::getenv("XDG_CONFIG_HOME");
  std::string saved_home = old_home ? old_home : "";
  std::string saved_xdg = old_xdg ? old_xdg : "";

  ::setenv("HOME", home.path().c_str(), 1);
  ::unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(ClaudeDesktopConfig(), "");
  WriteText(home.Sub(".config/Claude/claude_desktop_config.json"), "{}");
  EXPECT_EQ(ClaudeDesktopConfig(), home.Sub(".config/Claude/claude_desktop_config.json"));

  ::setenv("XDG_CONFIG_HOME", home.Sub("xdg").c_str(), 1);
  EXPECT_EQ(ClaudeDesktopConfig(), "");
  WriteText(home.Sub("xdg/Claude/claude_desktop_config.json"), "{}");
  EXPECT_EQ(ClaudeDesktopConfig(), home.Sub("xdg/Claude/claude_desktop_config.json"));
  ::setenv("XDG_CONFIG_HOME", "relativ", 1);
  EXPECT_EQ(ClaudeDesktopConfig(), "");

  ::setenv("HOME", saved_home.c_str(), 1);
  if (old_xdg) {
    ::setenv("XDG_CONFIG_HOME", saved_xdg.c_str(), 1);
  } else {
    ::unsetenv("XDG_CONFIG_HOME");
  }
}

}  // namespace
}  // namespace orv::mcp
