// Standard Base64 with padding.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orv {

std::string Base64Encode(std::string_view bytes);

// The decoded bytes, or nullopt when `text` is not valid standard Base64.
std::optional<std::string> Base64Decode(std::string_view text);

}  // namespace orv
