// "key.bin" in the data folder, where the key is kept when no keyring holds
// it; what is inside differs per system (key_file.h on Linux, dpapi.h on
// Windows).
#pragma once

#include <string>

#include "core/error.h"

namespace orv::secret {

// The path of key.bin in `datadir`.
std::string KeyFilePath(const std::string& datadir);

// Whether key.bin exists in `datadir`.
bool KeyFileExists(const std::string& datadir);

// Deletes key.bin; a missing file is no error.
Status FileRemove(const std::string& datadir);

}  // namespace orv::secret
