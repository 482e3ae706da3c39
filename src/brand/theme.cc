#include "brand/theme.h"

#include <fmt/format.h>

namespace orv::brand {
namespace {

constexpr Color Rgb(uint32_t rgb) {
  return Color{static_cast<uint8_t>(rgb >> 16), static_cast<uint8_t>(rgb >> 8),
               static_cast<uint8_t>(rgb), 255};
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string Hex(Color c) { return fmt::format("#{:02x}{:02x}{:02x}", c.r, c.g, c.b); }

}  // namespace

Theme DefaultTheme() {
  Theme theme;
  theme.palette = Palette{Rgb(0x050912), Rgb(0x0c1220), Rgb(0x121a2c),
                          Rgb(0x1c2a42), Rgb(0xe8eef6), Rgb(0x8794a8),
                          Rgb(0x00e5ff), Rgb(0x7c4dff), Rgb(0xff2bd6)};
  return theme;
}

std::optional<Color> ParseColor(std::string_view text) {
  constexpr std::string_view kBlank = " \t\n\v\f\r";
  size_t first = text.find_first_not_of(kBlank);
  if (first == std::string_view::npos) return std::nullopt;
  text = text.substr(first, text.find_last_not_of(kBlank) - first + 1);
  if (text.starts_with('#')) text.remove_prefix(1);
  if (text.size() != 6) return std::nullopt;
  uint8_t channel[3];
  for (int i = 0; i < 3; ++i) {
    int hi = HexDigit(text[2 * i]), lo = HexDigit(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    channel[i] = static_cast<uint8_t>(hi * 16 + lo);
  }
  return Color{channel[0], channel[1], channel[2], 255};
}

Color Mix(Color a, Color b, float t) {
  auto mix = [t](uint8_t x, uint8_t y) {
    return static_cast<uint8_t>(static_cast<float>(x) * (1 - t) + static_cast<float>(y) * t);
  };
  return Color{mix(a.r, b.r), mix(a.g, b.g), mix(a.b, b.b), 255};
}

std::optional<std::map<std::string, std::string>> CSS(const Theme& theme,
                                                      const Edition& edition) {
  if (!edition.IsCompany() || theme.company_name.empty()) return std::nullopt;
  const Palette& p = theme.palette;
  return std::map<std::string, std::string>{
      {"bg", Hex(p.bg)},           {"surface", Hex(p.surface)}, {"surface2", Hex(p.surface2)},
      {"line", Hex(p.line)},       {"text", Hex(p.text)},       {"text-dim", Hex(p.text_dim)},
      {"accent", Hex(p.accent)},   {"accent2", Hex(p.accent2)}, {"accent3", Hex(p.accent3)},
  };
}

}  // namespace orv::brand
