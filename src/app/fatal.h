// Reporting a start-up failure to the user.
#pragma once

#include <string>

namespace orv::app {

// Linux: writes "Orvandelle: <message>" to standard error, shows it in a
// zenity dialog when zenity is installed, and ends the process with status 1.
// Windows: shows it in a message box with the error icon and ends the
// process with status 2.
[[noreturn]] void Fatal(const std::string& message);

// Linux: the full path of `program` on the search path, or empty.
std::string LookPath(const std::string& program);

}  // namespace orv::app
