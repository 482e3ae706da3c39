// libFuzzer target for the event-stream parser: any bytes must parse without
// a crash, and cutting them into chunks anywhere must not change the outcome.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "claude/fast_delta.h"
#include "claude/stream_parser.h"

namespace {

struct Outcome {
  std::string events;
  std::vector<std::string> content;
  std::string stop_reason;
  std::string error;
  bool started = false;
  bool operator==(const Outcome&) const = default;
};

// Parses `bytes` fed in pieces at the cut positions.
Outcome Parse(std::string_view bytes, const std::vector<size_t>& cuts) {
  using namespace orv;
  Outcome o;
  claude::StreamParser parser([&](const claude::StreamEvent& e) {
    o.events.append(e.t).append(std::to_string(e.index)).append(e.kind).append(e.text);
    if (e.block) o.events += json::Encode(*e.block);
    o.events += '\n';
  });
  size_t pos = 0;
  for (size_t cut : cuts) {
    if (cut <= pos) continue;
    if (!parser.Feed(bytes.substr(pos, cut - pos))) break;
    pos = cut;
  }
  if (pos < bytes.size()) parser.Feed(bytes.substr(pos));
  claude::ParseOutcome out = parser.Finish({}, Status::OK());
  for (const Json& block : out.result.content) o.content.push_back(json::Encode(block));
  o.stop_reason = out.result.stop_reason;
  o.error = out.status.message();
  o.started = out.started;
  return o;
}

// Whenever the shortcut for delta events accepts a text, the full decoder
// must read the same values from it.
void CheckFastDelta(std::string_view event) {
  using orv::Json;
  orv::claude::FastDelta fast;
  std::string scratch;
  if (!orv::claude::ReadFastDelta(event, &fast, &scratch)) return;
  Json doc = Json::parse(event, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) std::abort();
  if (doc.value("type", "") != "content_block_delta") std::abort();
  if (doc.value("index", int64_t{0}) != fast.index) std::abort();
  const Json& delta = doc.at("delta");
  if (delta.value("type", "") != fast.delta_type) std::abort();
  if (!fast.key.empty() && delta.value(std::string(fast.key), "") != fast.piece) std::abort();
  if (delta.size() != (fast.key.empty() ? 1u : 2u) || doc.size() > 3) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first two bytes choose the chunking, the rest is the stream.
  if (size < 2) return 0;
  size_t step = data[0] % 17 + 1;
  size_t offset = data[1] % 13;
  std::string_view bytes(reinterpret_cast<const char*>(data) + 2, size - 2);

  CheckFastDelta(bytes);
  Outcome whole = Parse(bytes, {});
  std::vector<size_t> cuts;
  for (size_t pos = offset; pos < bytes.size(); pos += step + (pos % 5)) cuts.push_back(pos);
  if (!(Parse(bytes, cuts) == whole)) std::abort();
  return 0;
}
