#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>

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
// Chats examined ahead of the walk at once; bounds the work wasted once the
// limit is reached.
constexpr size_t kBatch = 128;

// What one chat contributes to a search, decided without regard to the limit.
struct Outcome {
  enum Kind {
    kTitle,       // the title holds the query
    kUnloadable,  // the chat cannot be loaded
    kNoHit,       // loaded; no message holds the query
    kUnchecked,   // the raw file cannot hold the query; not decoded
    kHit,         // a message holds the query; see snippet
  } kind = kUnloadable;
  std::string snippet;
};

// The buffers of one examining thread.
struct Examiner {
  explicit Examiner(const std::string& query) : query(query), prefilter(query) {}

  const std::string& query;
  Prefilter prefilter;
  std::string raw;
  std::string lowered;
};

}  // namespace

std::vector<SearchHit> Store::Search(std::string_view query) const {
  std::vector<SearchHit> hits;
  const std::string q = ToLower(TrimSpace(query));
  if (q.empty()) return hits;
  const std::vector<Summary> chats = Chats();

  // The steps of GetChat, with a quick look at the raw file in between.
  auto examine = [this](const Summary& summary, Examiner& x) {
    Outcome out;
    if (ToLower(summary.title).find(x.query) != std::string::npos) {
      out.kind = Outcome::kTitle;
      return out;
    }
    if (!ValidID(summary.id) || !fs::ReadInto(ChatPath(summary.id), &x.raw).ok()) return out;
    if (!x.prefilter.MayContain(x.raw)) {
      out.kind = Outcome::kUnchecked;
      return out;
    }
    Result<Chat> chat = DecodeRecord<Chat>(x.raw);
    if (!chat.ok()) return out;
    out.kind = Outcome::kNoHit;
    for (const Message& message : chat->messages) {
      std::string text = MessageText(message);
      x.lowered.clear();
      AppendLower(text, &x.lowered);
      size_t pos = x.lowered.find(x.query);
      if (pos != std::string::npos) {
        out.kind = Outcome::kHit;
        out.snippet = Snippet(text, pos, x.query.size());
        break;
      }
    }
    return out;
  };

  // Reading and checking files runs on a few threads a batch at a time; the
  // hits are then taken in list order, exactly as a walk one by one would.
  const size_t threads = std::min<size_t>(std::max(1u, std::thread::hardware_concurrency()), 4);
  std::vector<Examiner> examiners(threads, Examiner(q));
  std::vector<Outcome> outcomes;
  for (size_t begin = 0; begin < chats.size(); begin += kBatch) {
    const size_t end = std::min(begin + kBatch, chats.size());
    outcomes.assign(end - begin, Outcome{});
    std::atomic<size_t> next{begin};
    auto work = [&](Examiner& x) {
      for (size_t i; (i = next.fetch_add(1)) < end;) outcomes[i - begin] = examine(chats[i], x);
    };
    {
      std::vector<std::jthread> helpers;
      for (size_t t = 1; t < std::min(threads, end - begin); ++t) {
        helpers.emplace_back(work, std::ref(examiners[t]));
      }
      work(examiners[0]);
    }

    for (size_t i = begin; i < end; ++i) {
      Outcome& out = outcomes[i - begin];
      switch (out.kind) {
        case Outcome::kTitle:
          hits.push_back(SearchHit{chats[i], ""});
          continue;  // no limit test after a title hit
        case Outcome::kUnloadable:
          continue;  // nor after a chat that could not be loaded
        case Outcome::kUnchecked:
          // Below the limit it makes no difference whether the chat would
          // load; at the limit it decides whether the search stops here.
          if (hits.size() >= kHitLimit && !GetChat(chats[i].id).ok()) continue;
          break;
        case Outcome::kNoHit:
          break;
        case Outcome::kHit:
          hits.push_back(SearchHit{chats[i], std::move(out.snippet)});
          break;
      }
      if (hits.size() >= kHitLimit) return hits;
    }
  }
  return hits;
}

}  // namespace orv::store
