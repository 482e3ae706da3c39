#include "brand/sha256.h"

#include <algorithm>
#include <cctype>

#include "core/random.h"

namespace orv::brand {

std::string Sha256::Hex() { return HexEncode(Digest()); }

std::string Sha256Hex(std::string_view bytes) {
  Sha256 sha;
  sha.Add(bytes);
  return sha.Hex();
}

bool SameHex(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

}  // namespace orv::brand
