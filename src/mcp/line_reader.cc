#include "mcp/line_reader.h"

#include <cstring>

namespace orv::mcp {

namespace {
constexpr size_t kChunk = 64 * 1024;
}

std::optional<std::string_view> LineReader::Next() {
  for (;;) {
    const char* begin = buf_.data() + start_ + scanned_;
    size_t avail = buf_.size() - start_ - scanned_;
    if (const void* nl = std::memchr(begin, '\n', avail)) {
      size_t end = static_cast<size_t>(static_cast<const char*>(nl) - buf_.data());
      std::string_view line(buf_.data() + start_, end - start_);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      start_ = end + 1;
      scanned_ = 0;
      return line;
    }
    scanned_ += avail;
    if (scanned_ > max_) {
      too_long_ = true;
      buf_ = std::string();  // give the memory back at once
      return std::nullopt;
    }
    if (!Fill()) return std::nullopt;
  }
}

bool LineReader::Fill() {
  // Drop the lines already handed out before reading more.
  if (start_ > 0) {
    buf_.erase(0, start_);
    start_ = 0;
    // After a large line, keep no large buffer for the small ones.
    if (buf_.capacity() > 16 * kChunk && buf_.size() < buf_.capacity() / 4) buf_.shrink_to_fit();
  }
  size_t used = buf_.size();
  buf_.resize(used + kChunk);
  size_t got = ReadSome(from_, buf_.data() + used, kChunk, wake_);
  buf_.resize(used + got);
  return got > 0;
}

}  // namespace orv::mcp
