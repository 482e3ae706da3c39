// Windows only: the command line of a new process, written so that the
// run-time library's parser (CommandLineToArgvW) reads back exactly `argv`.
#pragma once

#include <string>
#include <vector>

namespace orv::sys {

std::wstring CommandLine(const std::vector<std::string>& argv);

}  // namespace orv::sys
