// Windows only: bytes protected for the user's account by the system's data
// protection (DPAPI), as key.bin holds them. Only the same account, on the
// same computer or in the same roaming domain profile, can unprotect them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace orv::secret {

// The blob CryptProtectData makes of `plain`, with the program's fixed
// entropy, no description and no user interface.
Result<std::string> Protect(std::string_view plain);

// The plain bytes of a blob made by Protect, or nothing when the system
// refuses it: another account or computer, other entropy, damage.
std::optional<std::string> Unprotect(std::string_view blob);

}  // namespace orv::secret
