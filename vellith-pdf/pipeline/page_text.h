// The text part of a page record: the text layer's line and word cells, coarse lines grouped
// from the glyphs, the filter of overprinted cells the text-layer probe uses, and URI links.
#pragma once

#include <cstdint>
#include <vector>

#include "vellith-pdf/doc/widgets.h"
#include "vellith-pdf/render/page_record.h"
#include "vellith-pdf/text_layer.h"

namespace vellith::pdf::pipeline {

struct LineGlyph {
  uint32_t code_point = 0;
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // PDF orientation: y grows upward
};

// Coarse lines of glyphs in input order (spaces split words); boxes in top-left coordinates.
std::vector<TextCell> group_glyphs_into_lines(const std::vector<LineGlyph>& glyphs, float page_height);
// Both cells of every pair of different texts printed over each other on one line go.
void drop_conflicting_cells(std::vector<TextCell>& cells);

// The probe's record of one page: line and word cells without overprinted conflicts.
struct ProbePageText {
  std::vector<TextCell> text_cells, word_cells, coarse_lines;
};
ProbePageText build_page_text(PdfDocument& doc, size_t page_index);

// The worker's text of one page, as the page record builder takes it, with its form fields.
render::PageTextLayer build_page_text_for_worker(PdfDocument& doc, size_t page_index);
// The page's form fields added to its text part: every widget's box; check boxes and radio
// buttons as check-box marks (once, where the content draws no square of their own); the value a
// filled-in text or choice field shows as a text cell at its place.
void add_form_fields(render::PageTextLayer& layer, const std::vector<FormWidget>& widgets);

// The page's link annotations whose target is fit to be followed (http, https or mailto once what
// browsers ignore is gone, as `assembly::safe_link_target` has it), relative to the page box.
std::vector<render::PageLink> page_links(const render::RenderDocument& doc, size_t page_index);
std::vector<render::PageLink> page_links(QPDF& q, ObjId page);
// The page's displayed size and rotation from the text layer's own object model.
render::PageGeometry text_page_geometry(PdfDocument& doc, size_t page_index);

}  // namespace vellith::pdf::pipeline
