// Comparing secrets (tokens, one-time identifiers) without leaking through
// the time taken how much of a guess was right.
#pragma once

#include <string_view>

#include "core/native_crypto.h"

namespace orv {

// True when `a` and `b` are equal. The time depends only on the lengths,
// which for our secrets are fixed and public.
inline bool ConstantTimeEqual(std::string_view a, std::string_view b) {
  return a.size() == b.size() && native::ConstantTimeSame(a.data(), b.data(), a.size());
}

}  // namespace orv
