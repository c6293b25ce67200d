// The Markdown that page-reading OCR models write, where every block is announced by a
// grounding line (a label and the block's box): headings, paragraphs, pictures with captions
// and tables given as HTML. Flat nodes only; the boxes are matched but not used.
#pragma once
#include <string_view>

#include "vellith/converter.h"

namespace vellith {

// The text holds "[[" and a line that is a grounding line.
bool is_grounded_ocr_markdown(std::string_view text);
ReaderOutcome deepseek_convert(const ConvertSource& source);
VellithDocument deepseek_text_document(std::string_view name, std::string_view text);

}  // namespace vellith
