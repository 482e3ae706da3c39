// Random bytes and Base64 from the system's own crypto library: OpenSSL on
// Linux, CNG and CryptoAPI on Windows; one implementation file per system.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace orv::native {

// Fills `out` with `n` bytes from the secure random source; false when it
// fails.
bool FillRandom(void* out, size_t n);

// Standard Base64 with padding.
std::string EncodeBase64(std::string_view bytes);

// The library's decoder, which may accept more than the canonical text (see
// Base64Decode).
std::optional<std::string> DecodeBase64(std::string_view text);

}  // namespace orv::native
