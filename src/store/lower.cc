#include "store/lower.h"

#include <utf8proc.h>

namespace orv::store {

void AppendLower(std::string_view text, std::string* out) {
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    unsigned char c = p[i];
    if (c < 0x80) {
      out->push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : static_cast<char>(c));
      ++i;
      continue;
    }
    utf8proc_int32_t cp = 0;
    utf8proc_ssize_t len = utf8proc_iterate(p + i, static_cast<utf8proc_ssize_t>(n - i), &cp);
    if (len <= 0) {
      out->push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    utf8proc_int32_t lower = utf8proc_tolower(cp);
    if (lower == cp) {
      out->append(text.data() + i, static_cast<size_t>(len));
    } else {
      utf8proc_uint8_t buf[4];
      utf8proc_ssize_t written = utf8proc_encode_char(lower, buf);
      out->append(reinterpret_cast<const char*>(buf), static_cast<size_t>(written));
    }
    i += static_cast<size_t>(len);
  }
}

std::string ToLower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  AppendLower(text, &out);
  return out;
}

}  // namespace orv::store
