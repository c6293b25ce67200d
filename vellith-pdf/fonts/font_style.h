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

// The style a glyph and its text cells carry, in 16 bits so every glyph record can hold it:
// bits 0-9 the weight (100 to 900), bit 10 italic, bit 11 known. 0 is unknown: a font whose
// name has no style words and which has no font descriptor, read as 400 upright.
using TextStyle = uint16_t;
inline uint32_t text_style_weight(TextStyle s) { return (s & 0x3FF) ? (s & 0x3FF) : 400; }
inline bool text_style_italic(TextStyle s) { return (s >> 10) & 1; }
inline bool text_style_known(TextStyle s) { return (s >> 11) & 1; }
inline bool text_style_bold(TextStyle s) { return text_style_weight(s) >= 700; }

// What a FontDescriptor says about weight and slant; an entry that is missing or not a number
// is absent.
struct DescriptorStyle {
  std::optional<uint32_t> flags;
  std::optional<double> font_weight;
  std::optional<double> italic_angle;
  bool present() const { return flags || font_weight || italic_angle; }
};

// The name's weight words win where they give other than 400 (a name without weight words
// reads 400 too); else FontWeight, else the ForceBold flag (700). Italic when the name, the
// Italic flag or a slanted ItalicAngle says so. Known when the name has style words or the
// descriptor any of the three entries.
TextStyle text_style(FontStyle named, const DescriptorStyle& descriptor);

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
