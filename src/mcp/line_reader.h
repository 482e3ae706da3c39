// Reads lines from a pipe with a bounded buffer. A line longer than the
// limit ends the reading, so a server that never ends its line cannot make
// the program's memory grow without bound.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "mcp/pipe_io.h"

namespace orv::mcp {

class LineReader {
 public:
  // Reads `from`; gives up when `wake` is woken. Neither is owned.
  LineReader(const Pipe& from, const Wakeup& wake, size_t max_line)
      : from_(from), wake_(wake), max_(max_line) {}

  // The next line without its line feed (and without a carriage return
  // before it), valid until the next call; nullopt at the end of the stream,
  // on a read error, when woken, or when a line exceeds the limit.
  std::optional<std::string_view> Next();

  // Whether reading ended because a line exceeded the limit.
  bool too_long() const { return too_long_; }

 private:
  bool Fill();

  const Pipe& from_;
  const Wakeup& wake_;
  const size_t max_;
  std::string buf_;
  size_t start_ = 0;     // beginning of the unread part of buf_
  size_t scanned_ = 0;   // bytes after start_ known to hold no line feed
  bool too_long_ = false;
};

}  // namespace orv::mcp
