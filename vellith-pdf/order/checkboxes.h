// Check boxes drawn with vector graphics: small near-square rectangles (as one path or as four
// separate strokes) among a page's painted marks, ticked when another mark lies well inside.
#pragma once

#include <span>
#include <vector>

#include "vellith-pdf/render/page_record.h"
#include "vellith-pdf/text/walk.h"

namespace vellith::pdf::order {

// `marks` in PDF page space (origin bottom left) on a page `page_height` high; the boxes come back
// with the origin at the top left, in the order found (rectangle paths, then squares of strokes).
std::vector<render::CheckboxMark> detect_checkboxes(std::span<const PaintedShape> marks, float page_height);

}  // namespace vellith::pdf::order
