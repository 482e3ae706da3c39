// libFuzzer target for the event-stream parser: any bytes must parse without
// a crash, and cutting them into chunks anywhere must not change the outcome.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first two bytes choose the chunking, the rest is the stream.
  if (size < 2) return 0;
  size_t step = data[0] % 17 + 1;
  size_t offset = data[1] % 13;
  std::string_view bytes(reinterpret_cast<const char*>(data) + 2, size - 2);

  Outcome whole = Parse(bytes, {});
  std::vector<size_t> cuts;
  for (size_t pos = offset; pos < bytes.size(); pos += step + (pos % 5)) cuts.push_back(pos);
  if (!(Parse(bytes, cuts) == whole)) std::abort();
  return 0;
}
