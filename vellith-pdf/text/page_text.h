// Per-page driver of the text layer: content, walk, and the clean-up of the glyph list
// (outside the page, overprinted spaces, letter-spacing spaces, repeated glyphs).
#pragma once

#include <array>
#include <vector>

#include "vellith-pdf/text/walk.h"

namespace vellith::pdf {

using Rect4 = std::array<float, 4>;  // left, top, right, bottom in top-left page coordinates

struct PageText {
  GlyphList glyphs;
  std::vector<PaintedShape> shapes;
  std::vector<Rect4> image_rects;
  std::vector<Rect4> rule_rects;
  std::vector<Rect4> area_rects;
  float width = 0, height = 0;
};

PageText page_text_runs(PdfDocument& doc, ObjId page);
GlyphList page_glyphs(PdfDocument& doc, ObjId page);
std::string page_content_for_text(PdfDocument& doc, ObjId page);

// The clean-up steps, exposed for tests.
void drop_overprinted_spaces(std::vector<TextGlyph>& glyphs);
void remove_letter_spacing_spaces(std::vector<TextGlyph>& glyphs);
void remove_repeated_glyphs(std::vector<TextGlyph>& glyphs);
std::vector<std::array<double, 4>> merge_areas(const std::vector<std::array<double, 4>>& boxes);

}  // namespace vellith::pdf
