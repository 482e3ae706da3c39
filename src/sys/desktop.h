// The desktop's own handlers: opening a file, folder or link, and the
// user's downloads folder. One implementation file per system.
#pragma once

#include <string>

namespace orv::sys {

// Hands a path or URL to the desktop's default handler and returns at once
// (Linux: xdg-open, reaped on a thread of its own when it ends; Windows: the
// shell's "open" verb). Failures are not reported.
void Open(const std::string& target);

// The user's downloads folder: on Linux as xdg-user-dir names it, on Windows
// the shell's known folder "Downloads"; "Downloads" in the home folder when
// the system names none (xdg-user-dir then answers the home folder itself)
// or cannot be asked. Never fails; the folder may not exist.
std::string Downloads();

}  // namespace orv::sys
