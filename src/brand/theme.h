// The company theme: a colour palette, the company's name and its icon,
// read from a theme pack (a zip with "theme.json" and the icon).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "brand/edition.h"
#include "core/error.h"

namespace orv::brand {

// Four 8-bit channels, not premultiplied.
struct Color {
  uint8_t r = 0, g = 0, b = 0, a = 0;
  bool operator==(const Color&) const = default;
};

struct Palette {
  Color bg, surface, surface2, line, text, text_dim, accent, accent2, accent3;
  bool operator==(const Palette&) const = default;
};

struct Theme {
  Palette palette;
  std::string company_name;  // empty without a company theme
  int64_t version = 0;       // the pack's version; 0 for the default theme
  std::string icon;          // PNG bytes as found in the pack; empty when none
};

// The interface's dark colours, no company, version 0, no icon.
Theme DefaultTheme();

// "#a0b1c2" or "a0b1c2", blanks around it allowed; alpha 255. Any other form
// (three digits, names, functions) is not a colour.
std::optional<Color> ParseColor(std::string_view text);

// a·(1−t) + b·t per channel, in single precision and cut toward zero; alpha 255.
Color Mix(Color a, Color b, float t);

// Reads a pack made for `company_id`. On failure the theme is empty (all
// zero) and the error says why: "unbekanntes Theme-Format", "Theme gehört zu
// einer anderen Firma", or the zip reader's message.
Result<Theme> ParsePack(std::string_view zip_bytes, const std::string& company_id);

// The palette as the interface's colour variables ("bg" … "accent3", each
// "#rrggbb"), or none outside a company edition or without a company name.
std::optional<std::map<std::string, std::string>> CSS(const Theme& theme,
                                                      const Edition& edition = BuiltInEdition());

}  // namespace orv::brand
