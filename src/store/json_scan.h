// A fast check of a whole JSON text that hands out the members of its
// top-level object without building a document.
//
// Building the chat index reads every chat file at start; only five short
// fields of each are needed, but a damaged file must still be left out. This
// scanner checks the grammar (and that strings are valid UTF-8, as the full
// decoder demands) at close to the speed of reading the bytes.
#pragma once

#include <functional>
#include <string_view>

namespace orv::store {

// Whether `text` is exactly one JSON object, white space around it allowed.
// For each member of that object, in order, calls `member` with the raw key
// (the text between its quotes, escapes not decoded) and the raw value text.
bool ScanObject(std::string_view text,
                const std::function<void(std::string_view key, std::string_view value)>& member);

// The head of the JSON object that `text` begins with: its members up to the
// first one whose raw key is `last`, handed to `member` as ScanObject does.
// Says whether that member's key was reached with everything before it well
// formed; what follows it is not looked at. False when the text is broken or
// ends first, or the object has no such member.
bool ScanObjectHead(std::string_view text, std::string_view last,
                    const std::function<void(std::string_view key, std::string_view value)>& member);

}  // namespace orv::store
