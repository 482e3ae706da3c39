// The compact form of Encode, written straight into a string: one pass over
// the value that escapes as the library's serializer does and writes <, >
// and & inside strings as \u003c, \u003e, \u0026. Only what that pass does
// not know exactly as the library does (floating-point numbers, broken UTF-8)
// is handed to the library, value by value.
#include <array>
#include <charconv>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/json_text.h"
#include "core/utf8.h"

namespace orv::json {

namespace {

// Bytes a string's encoding must look at.
constexpr std::array<bool, 256> MakeSpecial() {
  std::array<bool, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = true;
  for (int c = 0x80; c < 0x100; ++c) t[c] = true;
  for (unsigned char c : {'"', '\\', '<', '>', '&'}) t[c] = true;
  return t;
}
constexpr std::array<bool, 256> kSpecial = MakeSpecial();

// The first byte from `p` on that kSpecial marks, or `end`.
const unsigned char* SkipPlain(const unsigned char* p, const unsigned char* end) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i lt = _mm_set1_epi8('<');
  const __m128i gt = _mm_set1_epi8('>');
  const __m128i amp = _mm_set1_epi8('&');
  // As signed bytes, both control characters and bytes from 0x80 on lie
  // below 0x20.
  const __m128i low = _mm_set1_epi8(0x20);
  while (end - p >= 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i special = _mm_or_si128(
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                     _mm_or_si128(_mm_cmpeq_epi8(v, lt), _mm_cmpeq_epi8(v, gt))),
        _mm_or_si128(_mm_cmpeq_epi8(v, amp), _mm_cmplt_epi8(v, low)));
    if (int mask = _mm_movemask_epi8(special); mask != 0) {
      return p + __builtin_ctz(static_cast<unsigned>(mask));
    }
    p += 16;
  }
#endif
  while (p < end && !kSpecial[*p]) ++p;
  return p;
}

// The library's own encoding of `value`, HTML characters escaped.
void AppendByLibrary(const Json& value, std::string* out) {
  for (char c : value.dump(-1, ' ', false, Json::error_handler_t::replace)) {
    switch (c) {
      case '<': *out += "\\u003c"; break;
      case '>': *out += "\\u003e"; break;
      case '&': *out += "\\u0026"; break;
      default: *out += c;
    }
  }
}

template <typename Int>
void AppendInteger(Int v, std::string* out) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out->append(buf, end);
}

}  // namespace

void AppendString(std::string_view text, std::string* out) {
  const size_t mark = out->size();
  out->push_back('"');
  auto* p = reinterpret_cast<const unsigned char*>(text.data());
  auto* const end = p + text.size();
  while (p < end) {
    const unsigned char* plain = SkipPlain(p, end);
    out->append(reinterpret_cast<const char*>(p), static_cast<size_t>(plain - p));
    p = plain;
    if (p == end) break;
    const unsigned char c = *p;
    if (c >= 0x80) {
      size_t len = Utf8SequenceLength(
          std::string_view(reinterpret_cast<const char*>(p), static_cast<size_t>(end - p)), 0);
      if (len == 0) {
        // Broken UTF-8: the library decides what replaces which bytes.
        out->resize(mark);
        return AppendByLibrary(Json(std::string(text)), out);
      }
      out->append(reinterpret_cast<const char*>(p), len);
      p += len;
      continue;
    }
    switch (c) {
      case '"': *out += "\\\""; break;
      case '\\': *out += "\\\\"; break;
      case '\b': *out += "\\b"; break;
      case '\f': *out += "\\f"; break;
      case '\n': *out += "\\n"; break;
      case '\r': *out += "\\r"; break;
      case '\t': *out += "\\t"; break;
      case '<': *out += "\\u003c"; break;
      case '>': *out += "\\u003e"; break;
      case '&': *out += "\\u0026"; break;
      default: {
        static constexpr char kHex[] = "0123456789abcdef";
        const char escape[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
        out->append(escape, sizeof escape);
      }
    }
    ++p;
  }
  out->push_back('"');
}

void AppendEncoded(const Json& value, std::string* out) {
  switch (value.type()) {
    case Json::value_t::null:
      *out += "null";
      return;
    case Json::value_t::boolean:
      *out += value.get<bool>() ? "true" : "false";
      return;
    case Json::value_t::number_integer:
      return AppendInteger(value.get<int64_t>(), out);
    case Json::value_t::number_unsigned:
      return AppendInteger(value.get<uint64_t>(), out);
    case Json::value_t::string:
      return AppendString(value.get_ref<const std::string&>(), out);
    case Json::value_t::array: {
      out->push_back('[');
      bool first = true;
      for (const Json& item : value) {
        if (!first) out->push_back(',');
        first = false;
        AppendEncoded(item, out);
      }
      out->push_back(']');
      return;
    }
    case Json::value_t::object: {
      out->push_back('{');
      bool first = true;
      for (const auto& [key, item] : value.items()) {
        if (!first) out->push_back(',');
        first = false;
        AppendString(key, out);
        out->push_back(':');
        AppendEncoded(item, out);
      }
      out->push_back('}');
      return;
    }
    default:  // floating-point numbers, binary values
      return AppendByLibrary(value, out);
  }
}

size_t EncodedSizeHint(const Json& value) {
  switch (value.type()) {
    case Json::value_t::string:
      return value.get_ref<const std::string&>().size() + 2;
    case Json::value_t::array: {
      size_t size = 2;
      for (const Json& item : value) size += EncodedSizeHint(item) + 1;
      return size;
    }
    case Json::value_t::object: {
      size_t size = 2;
      for (const auto& [key, item] : value.items()) size += key.size() + 4 + EncodedSizeHint(item);
      return size;
    }
    default:
      return 8;
  }
}

}  // namespace orv::json
