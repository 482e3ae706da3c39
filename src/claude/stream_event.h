// What the stream parser reports while an answer arrives.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "core/json.h"

namespace orv::claude {

// One report of the stream parser; named after the run-event keys that carry
// its values. Everything it points to is valid only during the callback.
struct StreamEvent {
  std::string_view t;           // "block_start", "delta" or "block_stop"
  int64_t index = 0;            // the content block's index
  const Json* block = nullptr;  // block_start: the start object; block_stop: the
                                // final block; delta: null
  std::string_view kind;        // delta: "text", "thinking" or "input"; else empty
  std::string_view text;        // delta: the piece; else empty
};

// Called on the reading thread, synchronously and in event order; reading
// pauses until it returns, so it must return quickly.
using EventCallback = std::function<void(const StreamEvent&)>;

}  // namespace orv::claude
