// The error of a call that was stopped on purpose.
#pragma once

#include "core/error.h"

namespace orv::claude {

// The error of every call whose stop token fired; its code() is
// ErrorCode::kCancelled, by which callers tell a stop from a failure.
Error CancelledError();

}  // namespace orv::claude
