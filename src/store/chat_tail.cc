#include "store/chat_tail.h"

#include <vector>

namespace orv::store {

namespace {

// How every message of the store's form begins. Outside a string this text
// starts an object whose first key is "id"; inside a string it cannot occur
// in valid JSON, since a quote there is escaped and a closing quote is never
// followed by a letter. So a scan may start at any match knowing that it
// is not inside a string.
constexpr std::string_view kMessageStart = "{\"id\":\"";

bool IsSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

// An object in an array: after "[" or ",".
bool StartsElement(std::string_view text, size_t at) {
  return at > 0 && (text[at - 1] == '[' || text[at - 1] == ',') &&
         text.compare(at, kMessageStart.size(), kMessageStart) == 0;
}

}  // namespace

TailCut FindLastMessages(std::string_view tail, bool whole, size_t count) {
  TailCut cut;
  size_t first = tail.find(kMessageStart);
  while (first != std::string_view::npos && !StartsElement(tail, first)) {
    first = tail.find(kMessageStart, first + 1);
  }
  if (first == std::string_view::npos) {
    cut.outcome = whole ? TailCut::kUnknown : TailCut::kNeedMore;
    return cut;
  }

  // Depth relative to `first`, counting brackets outside strings. The
  // element starts are kept with the depth they open at; only at the end
  // does the depth of `first` itself become known.
  struct Start {
    size_t at;
    long depth;
  };
  std::vector<Start> starts;
  long depth = 0;
  size_t last_close = std::string_view::npos, before_last_close = std::string_view::npos;
  for (size_t i = first; i < tail.size(); ++i) {
    char c = tail[i];
    if (c == '"') {
      for (i = tail.find_first_of("\"\\", i + 1); i != std::string_view::npos && tail[i] == '\\';
           i = tail.find_first_of("\"\\", i + 2)) {
      }
      if (i == std::string_view::npos) return cut;  // an unfinished string
      continue;
    }
    if (c == '{' || c == '[') {
      if (c == '{' && StartsElement(tail, i)) starts.push_back({i, depth});
      ++depth;
    } else if (c == '}' || c == ']') {
      --depth;
      before_last_close = last_close;
      last_close = i;
    }
  }
  // The text ends with the messages' "]" and the chat's "}", two levels
  // below the messages themselves. What lies between is checked by the
  // decoder that reads the messages.
  if (last_close == std::string_view::npos || before_last_close == std::string_view::npos ||
      tail[last_close] != '}' || tail[before_last_close] != ']') {
    return cut;
  }
  for (size_t i = before_last_close + 1; i < last_close; ++i) {
    if (!IsSpace(tail[i])) return cut;
  }
  for (size_t i = last_close + 1; i < tail.size(); ++i) {
    if (!IsSpace(tail[i])) return cut;
  }
  const long message_depth = depth + 2;  // depth is minus the depth of `first`
  std::vector<size_t> messages;
  for (const Start& s : starts) {
    if (s.depth == message_depth) messages.push_back(s.at);
  }
  if (messages.size() < count && !whole) {
    cut.outcome = TailCut::kNeedMore;
    return cut;
  }
  if (messages.empty()) return cut;
  cut.begin = messages.size() > count ? messages[messages.size() - count] : messages.front();
  cut.end = before_last_close;
  cut.more = tail[cut.begin - 1] == ',';
  cut.outcome = TailCut::kFound;
  return cut;
}

}  // namespace orv::store
