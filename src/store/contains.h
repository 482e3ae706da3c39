// Whether a text holds a string of bytes: the search's innermost loop, which
// runs over every chat file. One implementation per system: glibc's memmem is
// several times faster than the standard library's generic search.
#pragma once

#include <string_view>

namespace orv::store {

bool Contains(std::string_view haystack, std::string_view needle);

}  // namespace orv::store
