// PowerPoint presentations (PresentationML packages): one chapter group per slide with its
// titles, text and lists, tables, pictures, clips and charts, speaker notes and comments.
#pragma once

#include "vellith/backend/registry.h"

namespace vellith {

ReaderOutcome pptx_convert(const ConvertSource& source);
ReaderOutcome route_pptx(ReaderContext& c);

}  // namespace vellith
