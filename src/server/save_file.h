// Saving content the user wants to keep into a folder of theirs (the
// downloads folder) under a name that never replaces an existing file.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace orv::server {

// The last path element of `name` (backslashes count as slashes) with every
// run of characters unfit for file names replaced by "_" and surrounding
// white space removed; "orvandelle.txt" when nothing usable is left.
std::string CleanFileName(std::string_view name);

// The bytes of Base64 `text`, which may carry a data URL's header
// ("data:...,"). Standard alphabet, padding required, nothing else allowed.
Result<std::string> DecodeBase64Content(std::string_view text);

// Where SaveNew wrote: the file name used and the full path.
struct SavedFile {
  std::string name;
  std::string path;
};

// Creates a new file in `dir` named `name`, or "base (2).ext", "base (3).ext"
// and so on when that name is taken, and writes `bytes` into it (mode 0644).
// A name counts as taken only when creating it fails because it exists, so
// two saves at the same moment never write into the same file; any other
// failure of creating a candidate ends the search with that error.
Result<SavedFile> SaveNew(const std::string& dir, const std::string& name,
                          std::string_view bytes);

}  // namespace orv::server
