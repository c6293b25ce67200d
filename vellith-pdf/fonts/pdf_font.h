// The text-layer font record: how a font's codes become text, how wide they are and how tall
// their glyphs stand; built once per font dictionary and shared read-only afterwards.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "vellith-pdf/fonts/embedded_cmap.h"
#include "vellith-pdf/fonts/encodings.h"
#include "vellith-pdf/fonts/font_style.h"
#include "vellith-pdf/fonts/predefined_cmaps.h"
#include "vellith-pdf/fonts/tounicode.h"
#include "vellith-pdf/objects/pdf_objects.h"

namespace vellith::pdf {

struct PdfFont {
  std::optional<CMapRef> predefined_cmap;
  std::vector<CodespaceRange> codespace;  // of the predefined or embedded CMap, read once
  // An embedded Encoding CMap that builds on a parent CMap (usecmap or UseCMap); codes split by
  // `codespace` and map to CIDs through it. Embedded CMaps without a parent are not kept.
  std::shared_ptr<const EmbeddedCMap> embedded_cmap;
  bool codespace_has_space_byte = false;             // a one-byte range covers byte 32
  std::optional<std::array<int32_t, 256>> encoding;  // simple fonts; -1 is no entry
  ToUnicodeMap to_unicode;
  std::unordered_map<uint32_t, double> widths;
  std::unordered_map<uint8_t, std::string> glyph_names;
  std::unordered_set<uint32_t> blank_glyphs;
  std::array<int32_t, 256> builtin_encoding;  // -1 is no entry
  std::unordered_map<uint8_t, std::string> program_codes;
  std::bitset<256> differences_codes;
  std::unordered_map<uint32_t, std::pair<double, double>> glyph_extents;
  double default_width = 0;
  double ascent = 750;
  double descent = -250;
  uint64_t font_key = 0;
  uint8_t cid_kind = 0;  // 0 none, 1 Unicode codes, 2 CIDs through an ordering table
  uint8_t utf16 = 0;
  std::optional<OrderingTable> ordering;
  FontStyle style = 400;     // from the name alone
  TextStyle text_style = 0;  // the name with the descriptor's flags, weight and slant; glyphs carry it
  bool is_type0 = false;
  bool math_font = false;

  // Descriptive fields for developer tools.
  std::string key_name;
  std::string base_font;
  std::string subtype;
  std::string encoding_name;
  bool embedded = false;

  // Simple fonts: every byte code decoded once when the font is set up (text, advance, glyph
  // height range), so showing text looks nothing up per glyph. Empty for composite fonts and
  // for records built by hand; those decode each code as it comes.
  struct SimpleCode {
    std::string text;
    double width = 0;
    double lo = 0, hi = 0;  // glyph extent below and above the baseline, in text space units
    bool substituted_space = false;
  };
  std::vector<SimpleCode> simple_codes;

  PdfFont() { builtin_encoding.fill(-1); }
};

using SharedFont = std::shared_ptr<const PdfFont>;

struct DecodedCode {
  std::string text;
  double width = 0;
  bool substituted_space = false;
};

DecodedCode decode_font_code(const PdfFont& font, uint32_t code);
std::string expand_ligatures(std::string_view text);

// Set-up of one font dictionary; never fails.
PdfFont setup_text_font(std::string_view resource_name, const Obj& font);

struct FontCacheKey {
  uint32_t num;
  uint16_t gen;
  std::string name;
  bool operator==(const FontCacheKey&) const = default;
};
struct FontCacheKeyHash {
  size_t operator()(const FontCacheKey& k) const {
    return std::hash<std::string>()(k.name) ^ (static_cast<size_t>(k.num) * 0x9E3779B97F4A7C15ULL) ^ k.gen;
  }
};
using FontCache = std::unordered_map<FontCacheKey, SharedFont, FontCacheKeyHash>;
using PageFontTable = std::unordered_map<std::string, SharedFont>;

// Fonts set up once for all the text documents opened from one file while a share of it lives
// (`share_text_fonts`); locked, since those documents may be read on several threads at once.
struct SharedFontStore {
  std::mutex mu;
  FontCache fonts;
};

// The font table of a resources dictionary: fonts of the document's own cache, else of the
// shared store (when given), else set up now and put in both.
PageFontTable setup_page_fonts(const Obj& resources, FontCache& cache, SharedFontStore* shared = nullptr);

// Helpers shared with the rendering font loader.
std::string font_key_name(const Obj& font, bool descendant_step);
std::optional<std::string> base_font_name(const Obj& font);
SymbolKind symbol_font_kind(const Obj& font);
bool is_glyph_index_name(std::string_view name);

}  // namespace vellith::pdf
