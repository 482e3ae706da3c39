// Recognises the most frequent event of an answer stream, a piece of text,
// thinking or tool input, without a full JSON decode.
//
// It accepts only the plain form
//   {"type":"content_block_delta","index":N,"delta":{"type":T,KEY:"..."}}
// (members in any order, KEY one of text, thinking, partial_json, signature)
// with valid JSON and UTF-8. Everything else, including anything it is unsure
// of, is left to the full decoder, so its answers always equal the decoder's.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace orv::claude {

struct FastDelta {
  int64_t index = 0;
  std::string_view delta_type;
  std::string_view key;    // the member that carries the piece; empty when none
  std::string_view piece;  // points into the event text or into `scratch`
};

// True when `event` has the plain form; `scratch` holds unescaped strings.
bool ReadFastDelta(std::string_view event, FastDelta* out, std::string* scratch);

}  // namespace orv::claude
