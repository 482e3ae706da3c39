// Secure random bytes from the system's cryptographic source.
#pragma once

#include <string>

namespace orv {

// `n` random bytes written as 2n lowercase hexadecimal characters.
std::string RandomHex(size_t n);

// `n` random bytes.
std::string RandomBytes(size_t n);

// Lowercase hexadecimal form of `bytes`, high nibble first.
std::string HexEncode(std::string_view bytes);

}  // namespace orv
