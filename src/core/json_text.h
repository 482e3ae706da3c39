// Writing and reading large JSON texts: a chat of many thousand messages is
// many megabytes, too much to copy into one document before encoding it, or
// to read at the pace of the full decoder.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/json.h"

namespace orv::json {

// Appends the compact encoding of `value` to *out, exactly as Encode writes
// it; for writers that put several values into one text without copying
// them into one document first.
void AppendEncoded(const Json& value, std::string* out);
// Appends `text` encoded as a JSON string, quotes included.
void AppendString(std::string_view text, std::string* out);
// About the size of the compact encoding of `value`, found without encoding
// it: to reserve room for a large text once instead of growing it.
size_t EncodedSizeHint(const Json& value);

// The value that is the whole of `text` (white space around it allowed), read
// fast. Says false, leaving *out alone, when the text is invalid or uses a
// form this reader leaves to the full decoder (numbers other than 64-bit
// integers, nesting beyond kMaxDepth); callers then decode with the full
// decoder, which also gives the error. When it says true the value is the
// one the full decoder gives.
bool TryDecodeWhole(std::string_view text, Json* out);

}  // namespace orv::json
