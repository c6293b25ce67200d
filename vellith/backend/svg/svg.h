// SVG inputs: their words as a document (titles, descriptions, then the text elements laid out
// as lines), or the drawing rasterised as a PNG for the image pipeline.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "vellith/error.h"
#include "vellith/source.h"
#include "vellith/stages.h"

namespace vellith {

// A piece of text placed on the drawing, in the root element's user space.
struct SvgTextRun {
  std::string text;
  float x = 0, y = 0;
  float font_size = 16;
};

ReaderOutcome svg_convert(const ConvertSource& source);
// The runs of a parsed document's text elements, in document order (before sorting into lines).
std::expected<std::vector<SvgTextRun>, ConvertError> svg_text_runs(std::string_view svg_text);

// The drawing on white, its larger side 2048 pixels (scale kept within 0.05 to 8), as PNG.
std::expected<std::string, ConvertError> svg_rasterize(std::string_view bytes);

// Plugs the graphics stages this library provides into a converter's stage table.
void add_graphics_stages(ConverterStages& stages);

}  // namespace vellith
