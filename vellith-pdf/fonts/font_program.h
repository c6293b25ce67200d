// Embedded font programs as far as the text layer needs them: our own Type 1 reader and a
// charstring walk that tells a drawn glyph from an empty one, FreeType for TrueType, OpenType and
// CFF, and the glyph checks of the font set-up (blank glyphs, text from the program itself).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "vellith-pdf/objects/pdf_objects.h"

namespace vellith::pdf {

struct Type1Font {
  std::vector<std::string> subrs;
  std::unordered_map<std::string, std::string> charstrings;
  std::unordered_map<uint8_t, std::string> encoding;
  std::array<double, 6> font_matrix{0.001, 0, 0, 0.001, 0, 0};
};

std::string type1_decrypt(std::string_view bytes, uint16_t key, size_t skip);
std::optional<Type1Font> parse_type1_font(std::string_view bytes);

enum class GlyphInk { Missing, Empty, Drawn };
// Runs the glyph's charstring without building a path: does it paint anything?
GlyphInk type1_glyph_ink(const Type1Font& font, const std::string& name);

// A loaded program of a PDF font; FreeType state stays inside the .cpp.
struct FontProgram;
struct FontProgramDeleter {
  void operator()(FontProgram* p) const;
};
using FontProgramPtr = std::unique_ptr<FontProgram, FontProgramDeleter>;

// The embedded program of a font dictionary (simple or composite), or null.
FontProgramPtr load_font_program(Obj font);
bool font_program_is_type1(const FontProgram& p);

// Text per one-byte code from the program's own maps and glyph names.
std::unordered_map<uint8_t, std::string> font_program_code_map(const FontProgram& p);
// Ink of the glyph a code selects; nullopt when undetermined. `glyph_name` is the encoding's name
// for a simple font's code (may be empty); composite fonts pass the CID.
std::optional<GlyphInk> glyph_ink_for_code(const FontProgram& p, bool composite, uint32_t code_or_cid,
                                           const std::string& glyph_name);
// Lowest and highest y of the glyph outline, 1000 per em; none for empty or unknown glyphs.
std::optional<std::pair<double, double>> glyph_vertical_extent(const FontProgram& p, bool composite,
                                                               uint32_t code_or_cid, const std::string& glyph_name);

}  // namespace vellith::pdf
