#include "store/lower.h"

#include <utf8proc.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace orv::store {

namespace {

// Lower-cases ASCII bytes sixteen at a time while no byte from 0x80 on
// shows; returns how many bytes were done.
size_t LowerAsciiRun(const char* src, size_t n, char* dst) {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i before_a = _mm_set1_epi8('A' - 1);
  const __m128i after_z = _mm_set1_epi8('Z' + 1);
  const __m128i case_bit = _mm_set1_epi8(0x20);
  while (i + 16 <= n) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
    if (_mm_movemask_epi8(v) != 0) break;
    __m128i upper = _mm_and_si128(_mm_cmpgt_epi8(v, before_a), _mm_cmplt_epi8(v, after_z));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_add_epi8(v, _mm_and_si128(upper, case_bit)));
    i += 16;
  }
#endif
  for (; i < n && static_cast<unsigned char>(src[i]) < 0x80; ++i) {
    char c = src[i];
    dst[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
  }
  return i;
}

}  // namespace

void AppendLower(std::string_view text, std::string* out) {
  const size_t start = out->size();
  const size_t n = text.size();
  // Lower-casing rarely changes the length; room is added when it grows.
  out->resize(start + n + 4);
  size_t w = start;
  size_t i = 0;
  while (i < n) {
    size_t ascii = LowerAsciiRun(text.data() + i, n - i, out->data() + w);
    i += ascii;
    w += ascii;
    if (i == n) break;
    if (out->size() - w < 4 + (n - i)) out->resize(w + 4 + (n - i) + (n - i) / 2);
    // Latin-1 letters (German umlauts among them), the common case, without
    // a table look-up: À to Þ except × lower-case by adding 0x20.
    if (static_cast<unsigned char>(text[i]) == 0xC3 && i + 1 < n) {
      unsigned char next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0xBF) {
        (*out)[w++] = text[i];
        (*out)[w++] = static_cast<char>(next <= 0x9E && next != 0x97 ? next + 0x20 : next);
        i += 2;
        continue;
      }
    }
    utf8proc_int32_t cp = 0;
    utf8proc_ssize_t len = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + i),
                                            static_cast<utf8proc_ssize_t>(n - i), &cp);
    if (len <= 0) {
      (*out)[w++] = text[i++];  // not UTF-8: copied unchanged
      continue;
    }
    utf8proc_int32_t lower = utf8proc_tolower(cp);
    if (lower == cp) {
      for (utf8proc_ssize_t k = 0; k < len; ++k) (*out)[w++] = text[i + static_cast<size_t>(k)];
    } else {
      w += static_cast<size_t>(
          utf8proc_encode_char(lower, reinterpret_cast<utf8proc_uint8_t*>(out->data() + w)));
    }
    i += static_cast<size_t>(len);
  }
  out->resize(w);
}

std::string ToLower(std::string_view text) {
  std::string out;
  AppendLower(text, &out);
  return out;
}

}  // namespace orv::store
