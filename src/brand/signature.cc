// Checking a manifest's signature: ECDSA P-256 over its SHA-256, DER, base64.
#include "brand/ecdsa.h"
#include "brand/edition.h"
#include "brand/update.h"
#include "core/base64.h"

namespace orv::brand {

bool VerifyManifest(std::string_view data, std::string_view signature, std::string_view key_pem) {
  std::string text;
  for (char c : signature) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\v' && c != '\f') text += c;
  }
  std::optional<std::string> der = Base64Decode(text);
  if (!der || der->empty()) return false;
  return VerifyEcdsaSha256(key_pem.empty() ? std::string_view(BuiltInKey()) : key_pem, *der, data);
}

}  // namespace orv::brand
