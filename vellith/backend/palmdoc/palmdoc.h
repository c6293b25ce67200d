// Palm OS text e-books: PalmDOC, its TealDoc variant with inline tags, and zlib-compressed zTXT.
// A source that is no Palm database but reads as text goes to the plain-text reader.
#pragma once
#include <string>
#include <string_view>

#include "vellith/backend/registry.h"

namespace vellith {

ReaderOutcome palmdoc_convert(const ConvertSource& source);
// Fewer than one character in a hundred is a control character, and there is no NUL.
bool looks_like_text(std::string_view bytes);
// One PalmDOC-compressed record appended to `out`; a bad back-reference ends the record.
void decompress_palmdoc_record(std::string_view record, std::string& out);
void emit_palm_paragraph(std::string_view text, VellithDocument& doc);
void strip_tealdoc_tags(std::string_view paragraph, VellithDocument& doc);
ReaderOutcome route_palmdoc(ReaderContext& c);

}  // namespace vellith
