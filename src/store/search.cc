#include "core/fs.h"
#include "core/text.h"
#include "store/field_reader.h"
#include "store/lower.h"
#include "store/prefilter.h"
#include "store/snippet.h"
#include "store/store.h"

namespace orv::store {

namespace {

constexpr size_t kHitLimit = 100;

}  // namespace

std::vector<SearchHit> Store::Search(std::string_view query) const {
  std::vector<SearchHit> hits;
  const std::string q = ToLower(TrimSpace(query));
  if (q.empty()) return hits;
  Prefilter prefilter(q);
  std::string lowered;
  for (const Summary& summary : Chats()) {
    if (ToLower(summary.title).find(q) != std::string::npos) {
      hits.push_back(SearchHit{summary, ""});
      continue;
    }
    // What GetChat does, with a quick look at the raw file in between: a
    // chat that cannot hold the query leaves the hit count below the limit
    // whether or not it would load, so it need not be decoded.
    if (!ValidID(summary.id)) continue;
    Result<std::string> raw = fs::ReadFile(ChatPath(summary.id));
    if (!raw.ok()) continue;
    if (hits.size() < kHitLimit && !prefilter.MayContain(*raw)) continue;
    Result<Chat> chat = DecodeRecord<Chat>(*raw);
    if (!chat.ok()) continue;

    for (const Message& message : chat->messages) {
      std::string text = MessageText(message);
      lowered.clear();
      AppendLower(text, &lowered);
      size_t pos = lowered.find(q);
      if (pos == std::string::npos) continue;
      hits.push_back(SearchHit{summary, Snippet(text, pos, q.size())});
      break;
    }
    if (hits.size() >= kHitLimit) break;
  }
  return hits;
}

}  // namespace orv::store
