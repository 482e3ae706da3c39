// UTF-8 checks and the \u escapes of JSON strings, shared by the JSON
// writer, the store's head scanner and the stream parser.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace orv {

// The length of the valid multi-byte sequence starting at s[i] (whose first
// byte is 0x80 or above), or 0 when it is broken: no overlong forms, no
// surrogates, nothing above U+10FFFF.
inline size_t Utf8SequenceLength(std::string_view s, size_t i) {
  auto at = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  auto cont = [&](size_t k, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
    return i + k < s.size() && at(k) >= lo && at(k) <= hi;
  };
  unsigned char c = at(0);
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c == 0xE0) return cont(1, 0xA0) && cont(2) ? 3 : 0;
  if (c == 0xED) return cont(1, 0x80, 0x9F) && cont(2) ? 3 : 0;
  if (c >= 0xE1 && c <= 0xEF) return cont(1) && cont(2) ? 3 : 0;
  if (c == 0xF0) return cont(1, 0x90) && cont(2) && cont(3) ? 4 : 0;
  if (c >= 0xF1 && c <= 0xF3) return cont(1) && cont(2) && cont(3) ? 4 : 0;
  if (c == 0xF4) return cont(1, 0x80, 0x8F) && cont(2) && cont(3) ? 4 : 0;
  return 0;
}

// Whether all of `s` is valid UTF-8.
inline bool ValidUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    size_t len = Utf8SequenceLength(s, i);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

// Appends code point `cp` (at most U+10FFFF, no surrogate) as UTF-8.
inline void AppendUtf8(uint32_t cp, std::string* out) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Reads four hex digits at *p (advancing it); false when they are not.
inline bool ReadHex4(const unsigned char** p, const unsigned char* end, uint32_t* out) {
  if (end - *p < 4) return false;
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) {
    unsigned char c = *(*p)++;
    v <<= 4;
    if (c >= '0' && c <= '9') v |= c - '0';
    else if (c >= 'a' && c <= 'f') v |= c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') v |= c - 'A' + 10;
    else return false;
  }
  *out = v;
  return true;
}

// Reads the code point of a \u escape whose "\u" lies behind *p (advancing
// it): surrogates must come as a high-low pair. False when broken.
inline bool ReadUnicodeEscape(const unsigned char** p, const unsigned char* end, uint32_t* cp) {
  if (!ReadHex4(p, end, cp)) return false;
  if (*cp >= 0xDC00 && *cp <= 0xDFFF) return false;
  if (*cp < 0xD800 || *cp > 0xDBFF) return true;
  uint32_t low;
  if (end - *p < 2 || (*p)[0] != '\\' || (*p)[1] != 'u') return false;
  *p += 2;
  if (!ReadHex4(p, end, &low) || low < 0xDC00 || low > 0xDFFF) return false;
  *cp = 0x10000 + ((*cp - 0xD800) << 10) + (low - 0xDC00);
  return true;
}

}  // namespace orv
