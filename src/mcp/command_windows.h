// Windows only: how a configured server becomes a process. The program is
// looked up on PATH with the extensions of PATHEXT; a batch file runs
// through cmd.exe. Arguments are quoted so that the program (and for a
// batch file, cmd.exe before it) reads each one exactly as configured; an
// argument that cmd.exe cannot pass on unchanged is refused.
#pragma once

#include <string>
#include <vector>

#include "core/error.h"

namespace orv::mcp {

struct ProcessCommand {
  std::wstring application;   // the full path of the program to run
  std::wstring command_line;  // its command line, the program's name first
};

// Fails with "Programm nicht gefunden" (ErrorCode::kNotFound) or with why
// an argument cannot be passed.
Result<ProcessCommand> BuildCommand(const std::string& program, const std::vector<std::string>& args);

}  // namespace orv::mcp
