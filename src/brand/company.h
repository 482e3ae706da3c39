// The company edition's theme: which pack is in use, and fetching a newer
// one from the company's feed ("theme/theme.json" below the feed address).
#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "brand/edition.h"
#include "brand/theme.h"
#include "core/error.h"

namespace orv::brand {

// The theme to use now: the pack built into the program or the one
// downloaded into the data folder ("theme.zip"), whichever is newer (the
// built-in one on equal versions); packs that do not parse do not count.
// Outside a company edition, always the default theme.
Theme Load(const std::string& data_dir);
Theme Load(const Edition& edition, const std::string& data_dir,
           std::optional<std::string_view> built_in_pack);

// Asks the company feed for a pack newer than `current_version`; a verified
// one is stored as "theme.zip" in the data folder. Returns its version, or 0
// when nothing was stored. Errors: the feed's, "Theme-Paket beschädigt" (size
// or checksum), "Theme-Paket ungültig" (unusable pack, wrong version).
Result<int64_t> CheckFeed(std::stop_token stop, const std::string& data_dir,
                          int64_t current_version);
Result<int64_t> CheckFeed(std::stop_token stop, const Edition& edition,
                          const std::string& data_dir, int64_t current_version);

}  // namespace orv::brand
