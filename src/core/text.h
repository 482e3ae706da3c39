// Small Unicode-aware text helpers for UTF-8 strings.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orv {

// Whether the code point is Unicode white space (ASCII blanks, NEL, NBSP and
// the space separators).
bool IsSpace(char32_t c);

// `s` without white space at both ends.
std::string TrimSpace(std::string_view s);

// The words of `s`: the runs between white space.
std::vector<std::string> Fields(std::string_view s);

// The words of `s` joined with single blanks.
std::string JoinWords(std::string_view s);

// The number of code points (a broken byte counts as one).
size_t CodePoints(std::string_view s);

// The first `n` code points of `s`.
std::string CutCodePoints(std::string_view s, size_t n);

// The first `n` bytes of `s` (a cut may split a character).
inline std::string CutBytes(std::string_view s, size_t n) {
  return std::string(s.substr(0, n));
}

}  // namespace orv
