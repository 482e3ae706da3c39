// Standard Base64 with padding.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orv {

std::string Base64Encode(std::string_view bytes);

// The decoded bytes, or nullopt when `text` is not standard Base64 exactly as
// an encoder writes it: the RFC 4648 alphabet with "+" and "/", the closing
// "=" signs, no blanks or line breaks, unused bits zero.
std::optional<std::string> Base64Decode(std::string_view text);

}  // namespace orv
