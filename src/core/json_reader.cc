// A reader for whole JSON documents that builds the same value as the
// library's parser at close to the speed of reading the bytes. It knows the
// common forms exactly and gives up on the rest (numbers that are no plain
// 64-bit integers, nesting beyond kMaxDepth, anything invalid), leaving those
// to the library, which then also describes the error.
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/json_text.h"
#include "core/utf8.h"

namespace orv::json {

namespace {

class Reader {
 public:
  explicit Reader(std::string_view text)
      : p_(reinterpret_cast<const unsigned char*>(text.data())), end_(p_ + text.size()) {}

  bool Document(Json* out) {
    SkipSpace();
    if (!Value(*out, 0)) return false;
    SkipSpace();
    return p_ == end_;
  }

 private:
  void SkipSpace() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  bool Consume(unsigned char c) {
    if (p_ < end_ && *p_ == c) {
      ++p_;
      return true;
    }
    return false;
  }

  bool Value(Json& out, size_t depth) {
    if (p_ == end_) return false;
    switch (*p_) {
      case '{':
        return Object(out, depth + 1);
      case '[':
        return Array(out, depth + 1);
      case '"': {
        std::string s;
        if (!String(&s)) return false;
        out = std::move(s);
        return true;
      }
      case 't':
        out = true;
        return Literal("true");
      case 'f':
        out = false;
        return Literal("false");
      case 'n':
        out = nullptr;
        return Literal("null");
      default:
        return Number(out);
    }
  }

  bool Object(Json& out, size_t depth) {
    if (depth > kMaxDepth) return false;
    ++p_;
    out = Json::object();
    SkipSpace();
    if (Consume('}')) return true;
    std::string key;
    for (;;) {
      SkipSpace();
      key.clear();
      if (!String(&key)) return false;
      SkipSpace();
      if (!Consume(':')) return false;
      SkipSpace();
      // A repeated key keeps its first place and takes the last value, as
      // the library's parser does.
      if (!Value(out[key], depth)) return false;
      SkipSpace();
      if (Consume('}')) return true;
      if (!Consume(',')) return false;
    }
  }

  bool Array(Json& out, size_t depth) {
    if (depth > kMaxDepth) return false;
    ++p_;
    out = Json::array();
    auto& items = out.get_ref<Json::array_t&>();
    SkipSpace();
    if (Consume(']')) return true;
    for (;;) {
      SkipSpace();
      if (!Value(items.emplace_back(), depth)) return false;
      SkipSpace();
      if (Consume(']')) return true;
      if (!Consume(',')) return false;
    }
  }

  bool Literal(std::string_view word) {
    if (static_cast<size_t>(end_ - p_) < word.size()) return false;
    if (std::string_view(reinterpret_cast<const char*>(p_), word.size()) != word) return false;
    p_ += word.size();
    return true;
  }

  // Only integers that fit their type, as the library stores them: signed
  // when negative, unsigned otherwise.
  bool Number(Json& out) {
    const unsigned char* start = p_;
    const bool negative = Consume('-');
    if (p_ == end_ || *p_ < '0' || *p_ > '9') return false;
    if (*p_ == '0' && p_ + 1 < end_ && p_[1] >= '0' && p_[1] <= '9') return false;
    while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    if (p_ < end_ && (*p_ == '.' || *p_ == 'e' || *p_ == 'E')) return false;
    const char* first = reinterpret_cast<const char*>(start);
    const char* last = reinterpret_cast<const char*>(p_);
    if (negative) {
      int64_t v = 0;
      auto [end, ec] = std::from_chars(first, last, v);
      if (ec != std::errc() || end != last) return false;
      out = v;
    } else {
      uint64_t v = 0;
      auto [end, ec] = std::from_chars(first, last, v);
      if (ec != std::errc() || end != last) return false;
      out = v;
    }
    return true;
  }

  bool String(std::string* out) {
    if (!Consume('"')) return false;
    out->reserve(out->size() + LengthBound());
    for (;;) {
      const unsigned char* plain = SkipPlain();
      out->append(reinterpret_cast<const char*>(p_), static_cast<size_t>(plain - p_));
      p_ = plain;
      if (p_ == end_) return false;
      const unsigned char c = *p_;
      if (c == '"') {
        ++p_;
        return true;
      }
      if (c == '\\') {
        if (!Escape(out)) return false;
      } else if (c >= 0x80) {
        size_t len = Utf8SequenceLength(
            std::string_view(reinterpret_cast<const char*>(p_), static_cast<size_t>(end_ - p_)), 0);
        if (len == 0) return false;
        out->append(reinterpret_cast<const char*>(p_), len);
        p_ += len;
      } else {
        return false;  // a raw control character
      }
    }
  }

  // At least the decoded length of the string whose content starts at p_:
  // the distance to its closing quote (escapes only ever shrink).
  size_t LengthBound() const {
    const unsigned char* p = p_;
    for (;;) {
      const void* quote = std::memchr(p, '"', static_cast<size_t>(end_ - p));
      if (quote == nullptr) return 0;
      const unsigned char* q = static_cast<const unsigned char*>(quote);
      size_t backslashes = 0;
      while (q - backslashes > p_ && q[-1 - static_cast<ptrdiff_t>(backslashes)] == '\\') ++backslashes;
      if (backslashes % 2 == 0) return static_cast<size_t>(q - p_);
      p = q + 1;
    }
  }


  // At a backslash. Surrogates must come as a high-low pair.
  bool Escape(std::string* out) {
    ++p_;
    if (p_ == end_) return false;
    switch (unsigned char c = *p_++) {
      case '"': case '\\': case '/': out->push_back(static_cast<char>(c)); return true;
      case 'b': out->push_back('\b'); return true;
      case 'f': out->push_back('\f'); return true;
      case 'n': out->push_back('\n'); return true;
      case 'r': out->push_back('\r'); return true;
      case 't': out->push_back('\t'); return true;
      case 'u': {
        uint32_t cp;
        if (!ReadUnicodeEscape(&p_, end_, &cp)) return false;
        AppendUtf8(cp, out);
        return true;
      }
      default:
        return false;
    }
  }


  // The first byte from p_ on that ends a run of plain string bytes.
  const unsigned char* SkipPlain() const {
    const unsigned char* p = p_;
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    // As signed bytes, both control characters and bytes from 0x80 on lie
    // below 0x20.
    const __m128i low = _mm_set1_epi8(0x20);
    while (end_ - p >= 16) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      __m128i special = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                                     _mm_cmplt_epi8(v, low));
      if (int mask = _mm_movemask_epi8(special); mask != 0) {
        return p + __builtin_ctz(static_cast<unsigned>(mask));
      }
      p += 16;
    }
#endif
    while (p < end_ && *p != '"' && *p != '\\' && *p >= 0x20 && *p < 0x80) ++p;
    return p;
  }

  const unsigned char* p_;
  const unsigned char* end_;
};

}  // namespace

bool TryDecodeWhole(std::string_view text, Json* out) {
  Json value;
  if (!Reader(text).Document(&value)) return false;
  *out = std::move(value);
  return true;
}

}  // namespace orv::json
