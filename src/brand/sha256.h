// SHA-256 over bytes given at once or piece by piece (OpenSSL).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <openssl/evp.h>

namespace orv::brand {

class Sha256 {
 public:
  Sha256();
  void Add(std::string_view bytes);
  // The digest of everything added, as 64 lower-case hexadecimal digits.
  std::string Hex();

 private:
  struct Free {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
  };
  std::unique_ptr<EVP_MD_CTX, Free> ctx_;
};

std::string Sha256Hex(std::string_view bytes);

// Whether two hexadecimal texts are equal, ignoring letter case.
bool SameHex(std::string_view a, std::string_view b);

}  // namespace orv::brand
