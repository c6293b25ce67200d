// The text-layer-only road: a page's line cells become labelled blocks
// (paragraphs, section headers, captions, footnotes, list items, page headers
// and footers) without any model, from the lines' geometry, heights and leading
// numbering.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vellith-pdf/render/page_record.h"

namespace vellith::pdf::assembly {

struct TextBlock {
  std::string label;  // a layout label word
  std::string text;   // unescaped
  float left = 0, top = 0, right = 0, bottom = 0;
  // A table's caption, taken out of the flow (empty when it has none).
  std::string caption;
  float caption_box[4] = {0, 0, 0, 0};
};

// Blocks in reading order (the text layer's line order, which is the order the
// page was written). Only the first page has a title (lines far taller than the
// body text near its top).
std::vector<TextBlock> text_layer_blocks(std::span<const TextCell> lines, float page_width, float page_height,
                                         bool first_page);

// Tables and display formulas among the blocks, found without a model. A table is a run of rows
// of two or more pieces each (the text layer splits a line at wide gaps) right below or above a
// "Table N" caption, which goes into it; a display formula is a run of indented fragments that
// ends in an equation number such as "(7)" at its right. Both become one block each.
void find_text_layer_floats(std::vector<TextBlock>& blocks, std::span<const TextCell> lines, float page_width);

// The leading section number of a heading text ("2.1" of "2.1 Template Styles",
// "A" of "A Research Methods"); empty when the text does not start like a
// numbered heading.
std::string_view heading_number(std::string_view text);
// A caption start: "Figure 3:", "Fig. 2.", "Table 1:", "Listing 4:", "Algorithm
// 1".
bool starts_like_caption(std::string_view text);

// Appends a line to a block text, joining a word the line end broke with a
// hyphen.
void join_line(std::string& text, std::string_view next);

}  // namespace vellith::pdf::assembly
