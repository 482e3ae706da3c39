// The head of a chat file read without reading the rest: opening a chat
// for an answer or a save needs its summary fields, which the store writes
// before the messages, and not the messages themselves, which may run to
// many megabytes. The scanner checks the grammar of what it reads (and that
// strings are valid UTF-8, as the full decoder demands).
#pragma once

#include <functional>
#include <string_view>

namespace orv::store {

// The head of the JSON object that `text` begins with: its members up to the
// first one whose raw key is `last`. For each member before it, in order,
// calls `member` with the raw key (the text between its quotes, escapes not
// decoded) and the raw value text.
// Says whether that member's key was reached with everything before it well
// formed; what follows it is not looked at. False when the text is broken or
// ends first, or the object has no such member. When it was reached and
// `value_at` is given, *value_at is where that member's value begins.
bool ScanObjectHead(std::string_view text, std::string_view last,
                    const std::function<void(std::string_view key, std::string_view value)>& member,
                    size_t* value_at = nullptr);

}  // namespace orv::store
