// Type 1 charstrings: a glyph of an embedded Type 1 program drawn by running its charstring (the
// stack program of the Adobe Type 1 font format) into an unhinted outline in charstring units.
#pragma once

#include <optional>
#include <string_view>

#include "vellith-pdf/fonts/font_program.h"
#include "vellith-pdf/raster/canvas.h"

namespace vellith::pdf::render {

struct Type1Glyph {
  std::optional<raster::Path> path;  // absent when the glyph paints nothing
  double advance = 0;                // from hsbw or sbw; 0 when neither runs
};

// The glyph `name` of `font` (nullopt when the program has no such charstring): its path in
// charstring units (glyph space, before the font matrix), y up, subpaths closed.
std::optional<Type1Glyph> type1_glyph_path(const Type1Font& font, std::string_view name);

}  // namespace vellith::pdf::render
