// Unicode lower-casing of UTF-8 text, one code point at a time (the simple
// case mapping), as the search compares texts.
#pragma once

#include <string>
#include <string_view>

namespace orv::store {

// `text` with every code point replaced by its lower-case form. Bytes that
// are not valid UTF-8 are copied unchanged.
std::string ToLower(std::string_view text);

// Appends ToLower(text) to *out (reusing its buffer).
void AppendLower(std::string_view text, std::string* out);

}  // namespace orv::store
