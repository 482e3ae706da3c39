#include "core/base64.h"

#include "core/native_crypto.h"

namespace orv {

std::string Base64Encode(std::string_view bytes) { return native::EncodeBase64(bytes); }

std::optional<std::string> Base64Decode(std::string_view text) {
  std::optional<std::string> out = native::DecodeBase64(text);
  // The system decoders skip blanks and take "=" in places where standard
  // Base64 has none. Only the one canonical text of these bytes is accepted:
  // anything else would be read as different bytes than were meant.
  if (!out || Base64Encode(*out) != text) return std::nullopt;
  return out;
}

}  // namespace orv
