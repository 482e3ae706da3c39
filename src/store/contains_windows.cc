#include "store/contains.h"

namespace orv::store {

// Windows' C library has no memmem.
bool Contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

}  // namespace orv::store
