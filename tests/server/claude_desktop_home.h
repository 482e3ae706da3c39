// Claude Desktop's configuration looked for in a folder of the test's own
// while a ClaudeDesktopHome lives. One implementation file per system.
#pragma once

#include <string>

#include "support/env.h"

namespace orv::testing {

class ClaudeDesktopHome {
 public:
  explicit ClaudeDesktopHome(const std::string& dir);

  // Claude Desktop's configuration file in that folder, as the program
  // names it.
  std::string ConfigFile() const;

 private:
  std::string dir_;
  ScopedEnv env_;  // the variable naming the folder
};

}  // namespace orv::testing
