#include "core/random.h"

#include <cstdlib>

#include "core/native_crypto.h"

namespace orv {

std::string RandomBytes(size_t n) {
  std::string out(n, '\0');
  if (!native::FillRandom(out.data(), n)) {
    // Without a working random source no token or identifier would be safe.
    std::abort();
  }
  return out;
}

std::string HexEncode(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

std::string RandomHex(size_t n) { return HexEncode(RandomBytes(n)); }

}  // namespace orv
