// Where the key is kept on this system; one implementation file per system.
// The key arrives trimmed and not empty, and leaves as stored: secret.cc
// trims it and treats a blank one as none.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace orv::secret {

Result<std::string> LoadStored(const std::string& datadir);
Status SaveStored(const std::string& datadir, std::string_view key);
// Removes the key from everywhere it may be kept.
Status RemoveStored(const std::string& datadir);
// The sentence for the user about where the key is or would be kept.
std::string WhereStored(const std::string& datadir);

}  // namespace orv::secret
