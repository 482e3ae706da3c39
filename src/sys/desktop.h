// The desktop's own handlers: opening a file, folder or link, and the
// user's downloads folder.
#pragma once

#include <string>

namespace orv::sys {

// Hands a path or URL to the desktop's default handler (xdg-open) and
// returns at once. Failures are not reported; the handler is reaped on a
// thread of its own when it ends.
void Open(const std::string& target);

// The user's downloads folder as xdg-user-dir names it, or "Downloads" in
// the home folder when it names none (it then answers the home folder
// itself) or cannot be run. Never fails; the folder may not exist.
std::string Downloads();

}  // namespace orv::sys
