// SHA-256 over bytes given at once or piece by piece, from the system's own
// crypto library (one implementation file per system).
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace orv::brand {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void Add(std::string_view bytes);
  // The raw 32-byte digest of everything added; call once.
  std::string Digest();
  // The same as 64 lower-case hexadecimal digits.
  std::string Hex();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

std::string Sha256Hex(std::string_view bytes);

// Whether two hexadecimal texts are equal, ignoring letter case.
bool SameHex(std::string_view a, std::string_view b);

}  // namespace orv::brand
