#include <windows.h>
#include <bcrypt.h>

#include <algorithm>

#include "brand/sha256.h"

namespace orv::brand {
namespace {

// The algorithm provider, opened once for the whole process and never
// closed; the hashes made from it are independent of each other.
BCRYPT_ALG_HANDLE Provider() {
  static BCRYPT_ALG_HANDLE provider = [] {
    BCRYPT_ALG_HANDLE h = nullptr;
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&h, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) {
      h = nullptr;
    }
    return h;
  }();
  return provider;
}

}  // namespace

struct Sha256::State {
  BCRYPT_HASH_HANDLE hash = nullptr;
  ~State() {
    if (hash != nullptr) BCryptDestroyHash(hash);
  }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  if (BCRYPT_ALG_HANDLE provider = Provider()) {
    if (!BCRYPT_SUCCESS(BCryptCreateHash(provider, &state_->hash, nullptr, 0, nullptr, 0, 0))) {
      state_->hash = nullptr;
    }
  }
}

Sha256::~Sha256() = default;

void Sha256::Add(std::string_view bytes) {
  // BCryptHashData takes at most 4 GiB at once.
  while (state_->hash != nullptr && !bytes.empty()) {
    ULONG n = static_cast<ULONG>(std::min<size_t>(bytes.size(), 1u << 30));
    BCryptHashData(state_->hash, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())), n, 0);
    bytes.remove_prefix(n);
  }
}

// A hash the system could not make gives an empty digest, which matches no
// checksum.
std::string Sha256::Digest() {
  std::string digest(32, '\0');
  if (state_->hash == nullptr ||
      !BCRYPT_SUCCESS(BCryptFinishHash(state_->hash, reinterpret_cast<PUCHAR>(digest.data()),
                                       static_cast<ULONG>(digest.size()), 0))) {
    return {};
  }
  return digest;
}

}  // namespace orv::brand
