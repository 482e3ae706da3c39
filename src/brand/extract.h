// Taking this system's program file out of a release archive.
#pragma once

#include <string>

#include "brand/program_files.h"
#include "core/error.h"

namespace orv::brand {

// The first member named as this system's program (kArchiveProgram), at most
// its first 512 MiB, as a new ".orvandelle-new-*" file in `folder`, on disk.
// Errors: "Update ist kein gültiges ZIP", "Update enthält keine
// Programmdatei für <system>", or the failure to write.
Result<TempFile> ExtractProgram(const std::string& archive, const std::string& folder);

}  // namespace orv::brand
