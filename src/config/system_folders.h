// The folders the system names for the data folder's choice; one
// implementation file per system.
#pragma once

#include <string>

namespace orv::config {

// The running executable's path, symbolic links resolved where the system
// has them; empty when it cannot be determined.
std::string ExePath();

// The user's configuration folder (Linux: XDG_CONFIG_HOME when absolute,
// else ~/.config; Windows: the roaming application-data folder); empty when
// it cannot be determined.
std::string UserConfigDir();

// The system's temporary folder (Linux: TMPDIR or /tmp; Windows: the user's).
std::string SystemTempDir();

}  // namespace orv::config
