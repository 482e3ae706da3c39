// The piece of a message's text that a search hit shows.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orv::store {

// The text around a match at byte `pos` of length `len` (both found in the
// lower-cased text and clamped to `text`): 60 bytes before, 80 after, both
// limits moved onto character starts, white space runs turned into single
// blanks, and "…" where the text goes on.
std::string Snippet(std::string_view text, size_t pos, size_t len);

}  // namespace orv::store
