#include "store/snippet.h"

#include "core/text.h"

namespace orv::store {

namespace {

constexpr size_t kBefore = 60;
constexpr size_t kAfter = 80;

bool IsContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::string Snippet(std::string_view text, size_t pos, size_t len) {
  size_t s = pos > kBefore ? pos - kBefore : 0;
  size_t e = pos + len + kAfter;
  if (e > text.size()) e = text.size();
  if (s > e) s = e;
  while (s > 0 && s < text.size() && IsContinuation(text[s])) --s;
  while (e < text.size() && IsContinuation(text[e])) ++e;
  std::string out;
  if (s > 0) out = "…";
  out += JoinWords(text.substr(s, e - s));
  if (e < text.size()) out += "…";
  return out;
}

}  // namespace orv::store
