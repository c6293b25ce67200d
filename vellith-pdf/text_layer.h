// The PDF text layer's interface for callers: open a document, read one page's text cells,
// fonts, boxes and rotation, and the document objects.
#pragma once

#include "vellith-pdf/doc/document_objects.h"
#include "vellith-pdf/text/document.h"
#include "vellith-pdf/text/page_text.h"
#include "vellith-pdf/text/quality.h"
#include "vellith-pdf/text/script_position.h"
#include "vellith-pdf/text/words.h"

namespace vellith::pdf {

struct PageTextCells {
  float width = 0, height = 0;
  int rotation = 0;
  PageRect box{};
  std::vector<TextCell> lines;
  std::vector<TextCell> words;
  PageText raw;  // glyphs, image, rule and area rectangles
};

// Page index counted from 0; an index past the end gives an empty page.
PageTextCells read_page_text(PdfDocument& doc, size_t page_index);
// The fonts a page's resources name, set up as the walk would.
std::vector<std::pair<std::string, SharedFont>> page_fonts(PdfDocument& doc, size_t page_index);

}  // namespace vellith::pdf
