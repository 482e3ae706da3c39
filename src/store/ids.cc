#include "core/random.h"
#include "store/store.h"

namespace orv::store {

std::string NewID() { return RandomHex(9); }

bool ValidID(std::string_view id) {
  if (id.size() < 8 || id.size() > 40) return false;
  for (char c : id) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace orv::store
