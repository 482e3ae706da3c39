#include "store/json_scan.h"

#include <array>
#include <cstdint>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/utf8.h"

namespace orv::store {

namespace {

// Bytes a string scan must look at: the quote, the backslash, control
// characters and the start of every multi-byte sequence.
constexpr std::array<bool, 256> MakeSpecial() {
  std::array<bool, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = true;
  for (int c = 0x80; c < 0x100; ++c) t[c] = true;
  t['"'] = true;
  t['\\'] = true;
  return t;
}
constexpr std::array<bool, 256> kSpecial = MakeSpecial();

class Scanner {
 public:
  explicit Scanner(std::string_view text)
      : p_(reinterpret_cast<const unsigned char*>(text.data())), end_(p_ + text.size()) {}

  const unsigned char* pos() const { return p_; }
  bool AtEnd() const { return p_ == end_; }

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

  // A string starting at the opening quote; leaves p_ behind the closing one.
  bool String() {
    if (!Consume('"')) return false;
    for (;;) {
      SkipPlain();
      while (p_ < end_ && !kSpecial[*p_]) ++p_;
      if (p_ == end_) return false;
      unsigned char c = *p_;
      if (c == '"') {
        ++p_;
        return true;
      }
      if (c == '\\') {
        if (!Escape()) return false;
      } else if (c >= 0x80) {
        if (!Utf8()) return false;
      } else {
        return false;  // a raw control character
      }
    }
  }

  // Any value; objects and arrays are walked with an explicit stack so that
  // deep nesting cannot exhaust the call stack.
  bool Value() {
    std::vector<unsigned char> open;  // '{' or '['
    for (;;) {
      SkipSpace();
      if (p_ == end_) return false;
      switch (*p_) {
        case '{':
          ++p_;
          SkipSpace();
          if (Consume('}')) break;
          if (!Key()) return false;
          open.push_back('{');
          continue;
        case '[':
          ++p_;
          SkipSpace();
          if (Consume(']')) break;
          open.push_back('[');
          continue;
        case '"':
          if (!String()) return false;
          break;
        case 't':
          if (!Literal("true")) return false;
          break;
        case 'f':
          if (!Literal("false")) return false;
          break;
        case 'n':
          if (!Literal("null")) return false;
          break;
        default:
          if (!Number()) return false;
      }
      // A value is complete: close containers until one wants another item.
      for (;;) {
        if (open.empty()) return true;
        SkipSpace();
        if (Consume(',')) {
          if (open.back() == '{') {
            SkipSpace();
            if (!Key()) return false;
          }
          break;
        }
        if (!Consume(open.back() == '{' ? '}' : ']')) return false;
        open.pop_back();
      }
    }
  }

  // A member's key and its colon.
  bool Key() {
    if (!String()) return false;
    SkipSpace();
    return Consume(':');
  }

 private:
  bool Literal(std::string_view word) {
    if (static_cast<size_t>(end_ - p_) < word.size()) return false;
    if (std::string_view(reinterpret_cast<const char*>(p_), word.size()) != word) return false;
    p_ += word.size();
    return true;
  }

  bool Digits() {
    const unsigned char* start = p_;
    while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    return p_ > start;
  }

  bool Number() {
    Consume('-');
    if (Consume('0')) {
      if (p_ < end_ && *p_ >= '0' && *p_ <= '9') return false;
    } else if (!Digits()) {
      return false;
    }
    if (Consume('.') && !Digits()) return false;
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      if (!Consume('+')) Consume('-');
      if (!Digits()) return false;
    }
    return true;
  }


  // At a backslash. Surrogates must come as a high-low pair.
  bool Escape() {
    ++p_;
    if (p_ == end_) return false;
    unsigned char c = *p_++;
    switch (c) {
      case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't':
        return true;
      case 'u': {
        uint32_t cp;
        return ReadUnicodeEscape(&p_, end_, &cp);
      }
      default:
        return false;
    }
  }

  // One multi-byte UTF-8 sequence.
  bool Utf8() {
    size_t len = Utf8SequenceLength(
        std::string_view(reinterpret_cast<const char*>(p_), static_cast<size_t>(end_ - p_)), 0);
    p_ += len;
    return len > 0;
  }

  // Skips plain string bytes sixteen at a time while no special byte shows.
  void SkipPlain() {
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    // As signed bytes, both control characters and bytes from 0x80 on lie
    // below 0x20.
    const __m128i low = _mm_set1_epi8(0x20);
    while (end_ - p_ >= 16) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p_));
      __m128i special = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                                     _mm_cmplt_epi8(v, low));
      int mask = _mm_movemask_epi8(special);
      if (mask != 0) {
        p_ += __builtin_ctz(static_cast<unsigned>(mask));
        return;
      }
      p_ += 16;
    }
#endif
  }

  const unsigned char* p_;
  const unsigned char* end_;
};

std::string_view Between(const unsigned char* from, const unsigned char* to) {
  return std::string_view(reinterpret_cast<const char*>(from), static_cast<size_t>(to - from));
}

// Reads a member's key and its colon; *key is the key's raw text, without
// its quotes.
bool MemberKey(Scanner& s, std::string_view* key) {
  s.SkipSpace();
  const unsigned char* start = s.pos();
  if (!s.Key()) return false;
  std::string_view raw = Between(start + 1, s.pos());
  *key = raw.substr(0, raw.rfind('"'));
  return true;
}

}  // namespace

bool ScanObjectHead(std::string_view text, std::string_view last,
                    const std::function<void(std::string_view key, std::string_view value)>& member,
                    size_t* value_at) {
  Scanner s(text);
  s.SkipSpace();
  if (!s.Consume('{')) return false;
  for (;;) {
    std::string_view raw_key;
    if (!MemberKey(s, &raw_key)) return false;
    s.SkipSpace();
    if (raw_key == last) {
      if (value_at != nullptr) {
        *value_at = static_cast<size_t>(s.pos() - reinterpret_cast<const unsigned char*>(text.data()));
      }
      return true;
    }
    const unsigned char* value = s.pos();
    if (!s.Value()) return false;
    member(raw_key, Between(value, s.pos()));
    s.SkipSpace();
    if (!s.Consume(',')) return false;
  }
}

}  // namespace orv::store
