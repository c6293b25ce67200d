// DjVu inputs: the hidden text layer of each page with paragraph positions, or the pages
// rendered as PNG pictures for OCR when a document has no text layer.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vellith/backend/registry.h"

namespace vellith {

using DjvuPageRange = std::optional<std::pair<std::uint64_t, std::uint64_t>>;

ReaderOutcome djvu_extract_text(const ConvertSource& source, const DjvuPageRange& range);

struct DjvuRenderedPage {
  std::uint64_t page = 0;  // 1-based
  std::string png;
};
// The render box: VELLITH_DJVU_RENDER_PX when it is set and parses, else 2500, at most this.
inline constexpr std::uint64_t kMaxDjvuRenderPx = 5'000;
std::expected<std::vector<DjvuRenderedPage>, ConvertError> djvu_render_page(std::string_view bytes,
                                                                            const DjvuPageRange& range);

// The text layer when it has text, else (OCR allowed) the rendered pages through the image
// pipeline, else an empty document with a warning.
ReaderOutcome convert_djvu(ReaderContext& context);

}  // namespace vellith
