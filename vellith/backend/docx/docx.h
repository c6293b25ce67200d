// Word documents (WordprocessingML packages): the converter's entry and the options it takes.
#pragma once
#include <cstdint>

#include "vellith/backend/registry.h"

namespace vellith {

struct DocxOptions {
  bool keep_connector_pictures = false;  // connector drawings stay pictures, with no mermaid graph
  bool outline_level_headings = true;    // an outline level of 1 to 9 makes a heading
  uint8_t track_changes = 255;           // 0 accept, 1 reject, 2 all, 255 unset (read as accept)
};

ReaderOutcome convert_docx(const DocxOptions& options, const ConvertSource& source);
ReaderOutcome route_docx(ReaderContext& c);

}  // namespace vellith
