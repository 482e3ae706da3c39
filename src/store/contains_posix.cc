#include <cstring>

#include "store/contains.h"

namespace orv::store {

bool Contains(std::string_view haystack, std::string_view needle) {
  return memmem(haystack.data(), haystack.size(), needle.data(), needle.size()) != nullptr;
}

}  // namespace orv::store
