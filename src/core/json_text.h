// Writing large JSON texts: a chat of many thousand messages is many
// megabytes, too much to copy into one document before encoding it.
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

}  // namespace orv::json
