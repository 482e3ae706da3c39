#include "claude/fast_delta.h"

#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "core/utf8.h"

namespace orv::claude {
namespace {

class Scanner {
 public:
  Scanner(std::string_view s, std::string* scratch) : s_(s), scratch_(scratch) {}

  void SkipSpace() {
    while (pos_ < s_.size() &&
           (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r')) {
      ++pos_;
    }
  }

  bool Eat(char c) {
    SkipSpace();
    if (pos_ >= s_.size() || s_[pos_] != c) return false;
    ++pos_;
    return true;
  }

  bool AtEnd() {
    SkipSpace();
    return pos_ == s_.size();
  }

  // A string value. Strings with escapes are unescaped into the scratch
  // buffer, which is reserved up front so that earlier views stay valid.
  bool String(std::string_view* out) {
    if (!Eat('"')) return false;
    size_t start = pos_;
    bool escaped = false;
    SkipPlainBytes();
    while (pos_ < s_.size()) {
      unsigned char c = static_cast<unsigned char>(s_[pos_]);
      if (c == '"') break;
      if (c < 0x20) return false;
      if (c == '\\') {
        escaped = true;
        pos_ += 2;
        continue;
      }
      if (c < 0x80) {
        ++pos_;
      } else if (!Utf8Char()) {
        return false;
      }
      SkipPlainBytes();
    }
    if (pos_ >= s_.size()) return false;
    std::string_view raw = s_.substr(start, pos_ - start);
    ++pos_;  // the closing quote
    if (!escaped) {
      *out = raw;
      return true;
    }
    return Unescape(raw, out);
  }

  // A JSON integer that fits into int64_t (at most 18 digits, so no overflow).
  bool Integer(int64_t* out) {
    SkipSpace();
    bool negative = pos_ < s_.size() && s_[pos_] == '-';
    if (negative) ++pos_;
    size_t start = pos_;
    int64_t value = 0;
    while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') {
      if (pos_ - start == 18) return false;
      value = value * 10 + (s_[pos_] - '0');
      ++pos_;
    }
    size_t digits = pos_ - start;
    if (digits == 0 || (digits > 1 && s_[start] == '0')) return false;
    if (pos_ < s_.size() && (s_[pos_] == '.' || s_[pos_] == 'e' || s_[pos_] == 'E')) return false;
    *out = negative ? -value : value;
    return true;
  }

 private:
  // Skips bytes that need no attention inside a string: printable ASCII
  // other than '"' and '\\'. Sixteen at a time with SSE2, then eight.
  void SkipPlainBytes() {
#ifdef __SSE2__
    // The signed compare below 0x20 also catches every byte from 0x80 up.
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i space = _mm_set1_epi8(0x20);
    while (pos_ + 16 <= s_.size()) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s_.data() + pos_));
      __m128i marks = _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash));
      __m128i special = _mm_or_si128(marks, _mm_cmplt_epi8(v, space));
      int mask = _mm_movemask_epi8(special);
      if (mask != 0) {
        pos_ += static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
        return;
      }
      pos_ += 16;
    }
#endif
    constexpr uint64_t kOnes = 0x0101010101010101ULL;
    constexpr uint64_t kHigh = 0x8080808080808080ULL;
    auto has_zero = [](uint64_t v) { return (v - kOnes) & ~v & kHigh; };
    while (pos_ + 8 <= s_.size()) {
      uint64_t v;
      std::memcpy(&v, s_.data() + pos_, 8);
      uint64_t special = has_zero(v ^ (kOnes * '"')) | has_zero(v ^ (kOnes * '\\')) |
                         ((v - kOnes * 0x20) & ~v & kHigh) | (v & kHigh);
      if (special != 0) return;
      pos_ += 8;
    }
  }

  // One multi-byte UTF-8 character at pos_, checked strictly (no overlong
  // forms, no surrogates, nothing above U+10FFFF).
  bool Utf8Char() {
    auto byte = [&](size_t i) -> unsigned {
      return pos_ + i < s_.size() ? static_cast<unsigned char>(s_[pos_ + i]) : 0;
    };
    auto cont = [&](size_t i) { return (byte(i) & 0xC0) == 0x80; };
    unsigned c = byte(0);
    size_t len;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0 && byte(1) < 0xA0) return false;
      if (c == 0xED && byte(1) > 0x9F) return false;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0 && byte(1) < 0x90) return false;
      if (c == 0xF4 && byte(1) > 0x8F) return false;
    } else {
      return false;
    }
    for (size_t i = 1; i < len; ++i) {
      if (!cont(i)) return false;
    }
    pos_ += len;
    return true;
  }

  bool Unescape(std::string_view raw, std::string_view* out) {
    size_t start = scratch_->size();
    for (size_t i = 0; i < raw.size(); ++i) {
      char c = raw[i];
      if (c != '\\') {
        *scratch_ += c;
        continue;
      }
      if (++i >= raw.size()) return false;
      switch (raw[i]) {
        case '"': *scratch_ += '"'; break;
        case '\\': *scratch_ += '\\'; break;
        case '/': *scratch_ += '/'; break;
        case 'b': *scratch_ += '\b'; break;
        case 'f': *scratch_ += '\f'; break;
        case 'n': *scratch_ += '\n'; break;
        case 'r': *scratch_ += '\r'; break;
        case 't': *scratch_ += '\t'; break;
        case 'u': {
          const auto* begin = reinterpret_cast<const unsigned char*>(raw.data());
          const unsigned char* p = begin + i + 1;
          uint32_t cp;
          if (!ReadUnicodeEscape(&p, begin + raw.size(), &cp)) return false;
          i = static_cast<size_t>(p - begin) - 1;  // the loop steps past the escape
          AppendUtf8(cp, scratch_);
          break;
        }
        default:
          return false;
      }
    }
    *out = std::string_view(*scratch_).substr(start);
    return true;
  }

  std::string_view s_;
  size_t pos_ = 0;
  std::string* scratch_;
};

// The members of the inner "delta" object.
bool ReadDeltaObject(Scanner& in, FastDelta* out) {
  if (!in.Eat('{')) return false;
  bool seen_type = false;
  if (in.Eat('}')) return false;  // no type: rare, left to the decoder
  do {
    std::string_view key, value;
    if (!in.String(&key) || !in.Eat(':') || !in.String(&value)) return false;
    if (key == "type") {
      if (seen_type) return false;
      seen_type = true;
      out->delta_type = value;
    } else if (key == "text" || key == "thinking" || key == "partial_json" ||
               key == "signature") {
      if (!out->key.empty()) return false;
      out->key = key;
      out->piece = value;
    } else {
      return false;
    }
  } while (in.Eat(','));
  return seen_type && in.Eat('}');
}

}  // namespace

bool ReadFastDelta(std::string_view event, FastDelta* out, std::string* scratch) {
  scratch->clear();
  scratch->reserve(event.size());  // unescaped text is never longer
  Scanner in(event, scratch);
  *out = FastDelta();
  if (!in.Eat('{')) return false;
  bool seen_type = false, seen_index = false, seen_delta = false;
  if (in.Eat('}')) return false;
  do {
    std::string_view key;
    if (!in.String(&key) || !in.Eat(':')) return false;
    if (key == "type") {
      std::string_view type;
      if (seen_type || !in.String(&type) || type != "content_block_delta") return false;
      seen_type = true;
    } else if (key == "index") {
      if (seen_index || !in.Integer(&out->index)) return false;
      seen_index = true;
    } else if (key == "delta") {
      if (seen_delta || !ReadDeltaObject(in, out)) return false;
      seen_delta = true;
    } else {
      return false;
    }
  } while (in.Eat(','));
  return seen_type && seen_delta && in.Eat('}') && in.AtEnd();
}

}  // namespace orv::claude
