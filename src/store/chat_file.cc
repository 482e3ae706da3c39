#include "store/chat_file.h"

#include <cerrno>

#include <algorithm>
#include <iterator>
#include <string_view>

#include "core/native_fs.h"
#include "store/json_scan.h"

namespace orv::store {

bool ReadHeadFields(int fd, Json* out, int64_t* messages_at) {
  static constexpr std::string_view kOrder[] = {"id",      "title",   "project", "model",
                                                "starred", "created", "updated", "usage"};
  constexpr size_t kStep = 16 << 10, kLimit = 1 << 20;
  std::string text;
  Json fields = Json::object();
  bool found = false, plain = true;
  size_t next = 0;  // in kOrder
  size_t value_at = 0;
  while (!found && text.size() < kLimit) {
    size_t had = text.size();
    text.resize(had + kStep);
    ssize_t n = native::Read(fd, text.data() + had, kStep);
    if (n < 0 && errno == EINTR) {
      text.resize(had);
      continue;
    }
    text.resize(had + static_cast<size_t>(std::max<ssize_t>(n, 0)));
    fields = Json::object();
    plain = true;
    next = 0;
    found = ScanObjectHead(
        text, "messages",
        [&](std::string_view key, std::string_view value) {
          while (next < std::size(kOrder) && kOrder[next] != key) ++next;
          Result<Json> decoded = json::DecodeWhole(value);
          if (next == std::size(kOrder) || !decoded.ok()) {
            plain = false;
            return;
          }
          ++next;
          fields[std::string(key)] = std::move(*decoded);
        },
        &value_at);
    for (const char* always : {"id", "title", "model", "created", "updated", "usage"}) {
      plain = plain && fields.contains(always);
    }
    if (n <= 0) break;
  }
  if (!found || !plain) return false;
  *out = std::move(fields);
  if (messages_at != nullptr) *messages_at = static_cast<int64_t>(value_at);
  return true;
}

bool ReadEnd(int fd, int64_t file_size, size_t size, std::string* out) {
  out->resize(size);
  size_t done = 0;
  while (done < size) {
    ssize_t n = native::ReadAt(fd, out->data() + done, size - done,
                               file_size - static_cast<int64_t>(size - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

TailCut ReadLastMessages(int fd, int64_t file_size, size_t count, std::string* end, int64_t* end_at) {
  for (int64_t window = std::min<int64_t>(256 << 10, file_size);; window = std::min(window * 4, file_size)) {
    if (!ReadEnd(fd, file_size, static_cast<size_t>(window), end)) return TailCut();
    *end_at = file_size - window;
    TailCut cut = FindLastMessages(*end, window == file_size, count);
    if (cut.outcome != TailCut::kNeedMore || window == file_size) return cut;
  }
}

}  // namespace orv::store
