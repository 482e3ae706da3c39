// Reading a chat file of the store's own form in parts: its head from the
// start, its newest messages from the end. The store writes the fields in
// their declared order with the messages last, in compact JSON; a file in
// any other form is reported as such, and callers read it whole for the
// full decoder's verdict.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/json.h"

namespace orv::store {

// The head fields of the open chat file `fd`, read from its start until the
// messages begin (a few hundred bytes), and where the messages' value
// begins in the file. False for anything but the store's own head (another
// order, escaped keys, a damaged file).
bool ReadHeadFields(int fd, Json* fields, int64_t* messages_at);

// The last `size` bytes of the open file `fd` of `file_size` bytes.
bool ReadEnd(int fd, int64_t file_size, size_t size, std::string* out);

}  // namespace orv::store
