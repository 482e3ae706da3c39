// Reading whole files into a reused buffer, for the passes that read every
// chat file (the index at start, the search).
#pragma once

#include <string>

#include "core/error.h"

namespace orv::store {

// Replaces *buffer with the content of `path`, reading straight into it, with
// at least fs::kReadFileSpare bytes allocated past its end; the buffer's
// memory is kept for the next call.
Status ReadInto(const std::string& path, std::string* buffer);

}  // namespace orv::store
