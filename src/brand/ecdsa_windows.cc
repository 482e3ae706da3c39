#include <windows.h>
#include <bcrypt.h>
#include <wincrypt.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "brand/ecdsa.h"
#include "brand/sha256.h"
#include "core/base64.h"

namespace orv::brand {
namespace {

constexpr size_t kP256Bytes = 32;  // a coordinate, r and s

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The bytes of the first PEM block: from "-----BEGIN <label>-----" to
// "-----END <label>-----".
std::optional<std::string> FirstPemBlock(std::string_view pem) {
  constexpr std::string_view kBegin = "-----BEGIN ", kEnd = "-----END ", kDashes = "-----";
  size_t begin = pem.find(kBegin);
  if (begin == std::string_view::npos) return std::nullopt;
  size_t label_at = begin + kBegin.size();
  size_t label_end = pem.find(kDashes, label_at);
  if (label_end == std::string_view::npos) return std::nullopt;
  std::string_view label = pem.substr(label_at, label_end - label_at);
  size_t body = label_end + kDashes.size();
  size_t end = pem.find(kEnd, body);
  if (end == std::string_view::npos ||
      pem.substr(end + kEnd.size(), label.size() + kDashes.size()) != std::string(label) + "-----") {
    return std::nullopt;
  }
  std::string text;
  for (char c : pem.substr(body, end - body)) {
    if (!IsBlank(c)) text += c;
  }
  std::optional<std::string> der = Base64Decode(text);
  if (!der || der->empty()) return std::nullopt;
  return der;
}

struct LocalFreeDeleter {
  void operator()(void* p) const { LocalFree(p); }
};

// X and Y of the key in the SubjectPublicKeyInfo `der`, if it is an ECDSA key
// on the curve P-256 given as an uncompressed point.
std::optional<std::string> P256Point(const std::string& der) {
  CERT_PUBLIC_KEY_INFO* decoded = nullptr;
  DWORD size = 0;
  if (!CryptDecodeObjectEx(X509_ASN_ENCODING, X509_PUBLIC_KEY_INFO,
                           reinterpret_cast<const BYTE*>(der.data()), static_cast<DWORD>(der.size()),
                           CRYPT_DECODE_ALLOC_FLAG, nullptr, &decoded, &size)) {
    return std::nullopt;
  }
  std::unique_ptr<CERT_PUBLIC_KEY_INFO, LocalFreeDeleter> info(decoded);
  // The curve's name as DER: OBJECT IDENTIFIER 1.2.840.10045.3.1.7.
  static constexpr unsigned char kCurveP256[] = {0x06, 0x08, 0x2a, 0x86, 0x48,
                                                 0xce, 0x3d, 0x03, 0x01, 0x07};
  const CRYPT_OBJID_BLOB& curve = info->Algorithm.Parameters;
  const CRYPT_BIT_BLOB& point = info->PublicKey;
  if (info->Algorithm.pszObjId == nullptr ||
      std::strcmp(info->Algorithm.pszObjId, szOID_ECC_PUBLIC_KEY) != 0 ||
      curve.cbData != sizeof kCurveP256 ||
      std::memcmp(curve.pbData, kCurveP256, sizeof kCurveP256) != 0 ||
      point.cbData != 1 + 2 * kP256Bytes || point.cUnusedBits != 0 || point.pbData[0] != 0x04) {
    return std::nullopt;
  }
  return std::string(reinterpret_cast<const char*>(point.pbData) + 1, 2 * kP256Bytes);
}

// r and s of a DER signature SEQUENCE { INTEGER r, INTEGER s }, each as 32
// big-endian bytes. Only the one DER form is accepted: short lengths, no
// needless leading zero, nothing after it.
std::optional<std::string> RawSignature(std::string_view der) {
  auto byte = [&der](size_t i) { return static_cast<uint8_t>(der[i]); };
  if (der.size() < 2 || byte(0) != 0x30 || byte(1) != der.size() - 2) return std::nullopt;
  std::string raw;
  size_t at = 2;
  for (int i = 0; i < 2; ++i) {
    if (at + 2 > der.size() || byte(at) != 0x02) return std::nullopt;
    size_t n = byte(at + 1);
    at += 2;
    if (n == 0 || n > kP256Bytes + 1 || at + n > der.size()) return std::nullopt;
    std::string_view value = der.substr(at, n);
    at += n;
    bool negative = (static_cast<uint8_t>(value[0]) & 0x80) != 0;
    bool needless_zero =
        value.size() > 1 && value[0] == 0 && (static_cast<uint8_t>(value[1]) & 0x80) == 0;
    if (negative || needless_zero) return std::nullopt;
    if (value.size() == kP256Bytes + 1) value.remove_prefix(1);
    raw.append(kP256Bytes - value.size(), '\0').append(value);
  }
  if (at != der.size()) return std::nullopt;
  return raw;
}

bool Verify(const std::string& point, const std::string& signature, const std::string& digest) {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  if (!BCRYPT_SUCCESS(
          BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0))) {
    return false;
  }
  BCRYPT_ECCKEY_BLOB header{BCRYPT_ECDSA_PUBLIC_P256_MAGIC, kP256Bytes};
  std::string blob(reinterpret_cast<const char*>(&header), sizeof header);
  blob += point;
  BCRYPT_KEY_HANDLE key = nullptr;
  bool ok = BCRYPT_SUCCESS(BCryptImportKeyPair(algorithm, nullptr, BCRYPT_ECCPUBLIC_BLOB, &key,
                                               reinterpret_cast<PUCHAR>(blob.data()),
                                               static_cast<ULONG>(blob.size()), 0)) &&
            BCRYPT_SUCCESS(BCryptVerifySignature(
                key, nullptr, reinterpret_cast<PUCHAR>(const_cast<char*>(digest.data())),
                static_cast<ULONG>(digest.size()),
                reinterpret_cast<PUCHAR>(const_cast<char*>(signature.data())),
                static_cast<ULONG>(signature.size()), 0));
  if (key != nullptr) BCryptDestroyKey(key);
  BCryptCloseAlgorithmProvider(algorithm, 0);
  return ok;
}

}  // namespace

bool VerifyEcdsaSha256(std::string_view key_pem, std::string_view der_signature,
                       std::string_view data) {
  std::optional<std::string> key_der = FirstPemBlock(key_pem);
  std::optional<std::string> point = key_der ? P256Point(*key_der) : std::nullopt;
  std::optional<std::string> signature = RawSignature(der_signature);
  if (!point || !signature) return false;
  Sha256 sha;
  sha.Add(data);
  std::string digest = sha.Digest();
  return digest.size() == kP256Bytes && Verify(*point, *signature, digest);
}

}  // namespace orv::brand
