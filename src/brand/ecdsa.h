// ECDSA P-256 signatures over SHA-256, checked with the system's own crypto
// library (one implementation file per system).
#pragma once

#include <string_view>

namespace orv::brand {

// Whether `der_signature` (an ASN.1 DER ECDSA signature) signs the SHA-256 of
// `data` with the public key in the first PEM block of `key_pem`, a
// SubjectPublicKeyInfo of an ECDSA key on a 256-bit curve. Any other key,
// or a text without a PEM block, verifies nothing.
bool VerifyEcdsaSha256(std::string_view key_pem, std::string_view der_signature,
                       std::string_view data);

}  // namespace orv::brand
