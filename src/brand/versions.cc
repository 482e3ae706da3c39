#include <charconv>
#include <vector>

#include "brand/update.h"

namespace orv::brand {
namespace {

std::vector<std::string_view> Split(std::string_view s) {
  std::vector<std::string_view> parts;
  for (;;) {
    size_t dot = s.find('.');
    parts.push_back(s.substr(0, dot));
    if (dot == std::string_view::npos) return parts;
    s.remove_prefix(dot + 1);
  }
}

// The part's number once everything but digits is trimmed from both ends;
// 0 when nothing readable is left.
int64_t Number(std::string_view part) {
  size_t first = part.find_first_of("0123456789");
  if (first == std::string_view::npos) return 0;
  part = part.substr(first, part.find_last_of("0123456789") - first + 1);
  int64_t n = 0;
  auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), n);
  return error == std::errc() && end == part.data() + part.size() ? n : 0;
}

}  // namespace

int CompareVersions(std::string_view a, std::string_view b) {
  std::vector<std::string_view> pa = Split(a), pb = Split(b);
  for (size_t i = 0; i < pa.size() || i < pb.size(); ++i) {
    int64_t x = i < pa.size() ? Number(pa[i]) : 0;
    int64_t y = i < pb.size() ? Number(pb[i]) : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

}  // namespace orv::brand
