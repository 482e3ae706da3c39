// Helpers to write event streams for the client's tests.
#pragma once

#include <string>
#include <vector>

#include "core/json.h"

namespace orv::claude::testing {

// Each event as "data: <json>\n\n".
inline std::string Sse(const std::vector<Json>& events) {
  std::string out;
  for (const Json& e : events) out += "data: " + e.dump() + "\n\n";
  return out;
}

inline Json MessageStart(const std::string& model, int64_t input_tokens) {
  return {{"type", "message_start"},
          {"message", {{"model", model}, {"usage", {{"input_tokens", input_tokens}}}}}};
}
inline Json BlockStart(int64_t index, const Json& block) {
  return {{"type", "content_block_start"}, {"index", index}, {"content_block", block}};
}
inline Json Delta(int64_t index, const Json& delta) {
  return {{"type", "content_block_delta"}, {"index", index}, {"delta", delta}};
}
inline Json TextDelta(int64_t index, const std::string& text) {
  return Delta(index, {{"type", "text_delta"}, {"text", text}});
}
inline Json BlockStop(int64_t index) { return {{"type", "content_block_stop"}, {"index", index}}; }
inline Json MessageDelta(const std::string& stop_reason, int64_t output_tokens) {
  return {{"type", "message_delta"},
          {"delta", {{"stop_reason", stop_reason}}},
          {"usage", {{"output_tokens", output_tokens}}}};
}
inline Json ErrorEvent(const std::string& type, const std::string& message) {
  return {{"type", "error"}, {"error", {{"type", type}, {"message", message}}}};
}

}  // namespace orv::claude::testing
