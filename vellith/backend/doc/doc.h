// Word binary documents (Word 97 and later, Word 6.0/95): the converter's entry and the options
// it takes.
#pragma once
#include <cstdint>

#include "vellith/backend/registry.h"

namespace vellith {

struct DocOptions {
  uint8_t track_changes = 0;  // 0 accept, 1 reject, 2 all (refused)
  bool style_outline = true;  // outline levels of paragraph styles make headings
};

ReaderOutcome doc_convert(const DocOptions& options, const ConvertSource& source);
ReaderOutcome route_doc(ReaderContext& c);

}  // namespace vellith
