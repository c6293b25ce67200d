// Sub- and superscripts: the page glyphs as the script-position pass sees them, the pass that
// marks lowered and raised glyphs against their line, the keys that align text with glyphs, and
// the walk over a converted document that rewrites its body texts into sub/superscript parts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vellith-core/document.h"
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

// Opens `pdf` again and turns each placed body paragraph or footnote whose glyphs show a sub- or
// superscript into an inline paragraph of baseline, sub and super parts with their own boxes.
// A node that does not qualify, and the whole list when the PDF does not open, stay as they are.
void script_positions(std::vector<DocNode>& nodes, const std::string& pdf);

// The matching blocks (start in a, start in b, length) of two key sequences, the longest first
// and then the windows on either side, sorted and with touching blocks merged. Empty when the
// sequences differ and the longer one holds more than `limit` keys.
struct MatchBlock {
  size_t a = 0, b = 0, size = 0;
  bool operator==(const MatchBlock&) const = default;
};
std::vector<MatchBlock> script_matching_blocks(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b,
                                               size_t limit = 5000);

}  // namespace vellith::pdf
