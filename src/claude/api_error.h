// An unsuccessful answer of the Anthropic API and its German message.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace orv::claude {

// A non-2xx answer, or an error event inside a stream.
struct APIError {
  int status = 0;       // the HTTP status; 500 or 529 for an error event in a stream
  std::string type;     // the API's error type, e.g. "overloaded_error"; may be empty
  std::string message;  // the API's message, or the start of the raw body

  // The message shown to the user (German), chosen by status, type and message.
  std::string Text() const;
  // True for overload and rate limits (429, 500, 502, 503, 529 or type
  // "overloaded_error"): another attempt may succeed.
  bool Retryable() const;
  // An Error whose message is Text().
  Error ToError() const;
};

// The APIError of an error answer with `status`, given the start of its body
// (the caller reads at most kErrorBodyLimit bytes). The message is the body's
// {"error":{"message"}}, else the trimmed body cut to 300 bytes.
APIError ReadError(int status, std::string_view body);

inline constexpr size_t kErrorBodyLimit = 65536;

}  // namespace orv::claude
