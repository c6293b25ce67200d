// Sub- and superscripts: the page glyphs as the script-position pass sees them, the pass that
// marks lowered and raised glyphs against their line, and the keys that align text with glyphs.
// The walk over a converted document's nodes belongs to the pipeline driver, which calls these.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "vellith-pdf/text/document.h"

namespace vellith::pdf {

struct ScriptGlyph {
  uint32_t code_point = 0;
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  float baseline = 0;
  float size = 0;
  bool upright = true;
  float left = 0, top = 0, right = 0, bottom = 0;  // top-left display box of the rotated page
};

std::vector<ScriptGlyph> page_script_glyphs(PdfDocument& doc, size_t page_index);
// One mark per glyph: 0 none, 1 subscript, 2 superscript.
std::vector<uint8_t> script_position_pass(const std::vector<ScriptGlyph>& glyphs);
// (character, index of its source character), whitespace dropped, NFKC and dash/quote folding.
std::vector<std::pair<uint32_t, size_t>> script_match_keys(const std::vector<uint32_t>& chars);

}  // namespace vellith::pdf
