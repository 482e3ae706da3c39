// Checking a manifest's signature: ECDSA P-256 over its SHA-256, DER, base64.
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>

#include "brand/edition.h"
#include "brand/update.h"
#include "core/base64.h"

namespace orv::brand {
namespace {

struct FreeKey {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using Key = std::unique_ptr<EVP_PKEY, FreeKey>;

// The first PEM block of `pem` read as a SubjectPublicKeyInfo, if it holds an
// ECDSA key on a 256-bit curve.
Key ReadKey(std::string_view pem) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
  char *name = nullptr, *header = nullptr;
  unsigned char* der = nullptr;
  long length = 0;
  if (!bio || PEM_read_bio(bio.get(), &name, &header, &der, &length) != 1) return nullptr;
  const unsigned char* p = der;
  Key key(d2i_PUBKEY(nullptr, &p, length));
  OPENSSL_free(name);
  OPENSSL_free(header);
  OPENSSL_free(der);
  if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_EC || EVP_PKEY_get_bits(key.get()) != 256) {
    return nullptr;
  }
  return key;
}

}  // namespace

bool VerifyManifest(std::string_view data, std::string_view signature, std::string_view key_pem) {
  Key key = ReadKey(key_pem.empty() ? std::string_view(BuiltInKey()) : key_pem);
  if (!key) return false;
  std::string text;
  for (char c : signature) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\v' && c != '\f') text += c;
  }
  std::optional<std::string> der = Base64Decode(text);
  if (!der || der->empty()) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1) {
    return false;
  }
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(der->data()),
                          der->size(), reinterpret_cast<const unsigned char*>(data.data()),
                          data.size()) == 1;
}

}  // namespace orv::brand
