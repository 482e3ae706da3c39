// The last messages of a chat file found from its end, without reading the
// rest: a long chat opens with its newest messages while the whole of it
// loads in the background.
//
// It relies on the form the store writes (compact JSON, the messages last,
// each message's "id" first) and gives up on anything else; callers then
// read the whole file.
#pragma once

#include <cstddef>
#include <string_view>

namespace orv::store {

struct TailCut {
  enum Outcome {
    kFound,     // [begin, end) holds the messages
    kNeedMore,  // the text begins too late to hold `count` messages
    kUnknown,   // not the store's own form
  };
  Outcome outcome = kUnknown;
  size_t begin = 0;   // the first wanted message's "{"
  size_t end = 0;     // the "]" that closes the messages
  bool more = false;  // messages come before `begin`
};

// Finds the last `count` (at least 1) messages in `tail`, the last bytes of
// a chat file; `whole` says that `tail` is the entire file, so that fewer
// messages than `count` are all there are. The text between begin and end
// is the messages' JSON, separated by commas.
TailCut FindLastMessages(std::string_view tail, bool whole, size_t count);

}  // namespace orv::store
