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
#include "store/chat_tail.h"

namespace orv::store {

// The head fields of the open chat file `fd`, read from its start until the
// messages begin (a few hundred bytes), and where the messages' value
// begins in the file. False for anything but the store's own head (another
// order, escaped keys, a damaged file).
bool ReadHeadFields(int fd, Json* fields, int64_t* messages_at = nullptr);

// The last `size` bytes of the open file `fd` of `file_size` bytes.
bool ReadEnd(int fd, int64_t file_size, size_t size, std::string* out);

// FindLastMessages over the end of the open chat file `fd` of `file_size`
// bytes, read in growing pieces until they hold the last `count` messages
// or the whole file was read. *end is the last piece read and *end_at where
// it begins in the file; the cut's offsets are into it. A failed read gives
// kUnknown.
TailCut ReadLastMessages(int fd, int64_t file_size, size_t count, std::string* end, int64_t* end_at);

}  // namespace orv::store
