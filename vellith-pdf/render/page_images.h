// The raster images a born-digital page paints, with their boxes in top-left page points, and
// the pixels of those a reader sees exactly as stored: upright, unclipped, opaque and not painted
// over. Page assembly uses such pixels for a picture instead of a crop of the rendered page.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "vellith-pdf/content/content_ops.h"
#include "vellith-pdf/render/render.h"
#include "vellith-pdf/text/words.h"

namespace vellith::pdf::render {

struct EmbeddedPageImage {
  std::optional<PageImage> pixels;       // absent when the image was not decoded
  std::array<float, 4> box{0, 0, 0, 0};  // left, top, right, bottom of the whole placed image
};

// One record per image placement, in painting order; empty for a rotated page or an index out
// of range.
std::vector<EmbeddedPageImage> extract_page_images(const RenderDocument& doc, uint64_t page_index);
// The same under the stage key "embedded_images".
std::vector<EmbeddedPageImage> timed_extract_page_images(const RenderDocument& doc, uint64_t page_index);

// The one image that stands for a picture cluster (box l, t, r, b), or none.
const EmbeddedPageImage* picture_covers_cluster(const std::vector<EmbeddedPageImage>& images,
                                                const std::vector<TextCell>& cells,
                                                const std::array<float, 4>& cluster);

// n for a name "I" followed by decimal digits (an optional "+"), else none.
std::optional<uint64_t> name_i_number(std::string_view name);
std::optional<uint64_t> name_i_number(const CObj& o);
std::optional<uint64_t> name_i_number(Obj o);

}  // namespace vellith::pdf::render
