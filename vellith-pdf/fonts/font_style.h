// What a font name tells about weight and slant, the standard fonts' widths for fonts that
// arrive without any, and the style class used to pick a substitute face.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <variant>

#include "vellith-pdf/fonts/encodings.h"

namespace vellith::pdf {

// Bits 0-15 weight, bit 16 italic, bit 24 named; 400 for a name without style words.
using FontStyle = uint32_t;
inline uint32_t style_weight(FontStyle s) { return s & 0xFFFF; }
inline bool style_italic(FontStyle s) { return (s >> 16) & 1; }
inline bool style_named(FontStyle s) { return (s >> 24) & 1; }

FontStyle font_style(std::string_view name);

// None; a table of (code point, width) sorted by code point; or one width for every character.
struct StandardWidths {
  std::span<const CodeWidth> table;
  std::optional<double> fixed;
  bool present() const { return !table.empty() || fixed.has_value(); }
  std::optional<double> width_of(uint32_t cp) const;
};
StandardWidths standard_font_widths(std::string_view name);

// Bit 0 bold, bit 8 italic, bits 16-23 the family class (0 sans, 1 serif, 2 mono, 3 symbol, 4 dingbats, 5 CJK).
uint32_t font_style_flags(std::string_view name, bool flags_present, uint32_t flags, std::optional<bool> serif_hint);

}  // namespace vellith::pdf
