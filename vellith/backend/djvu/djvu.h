// DjVu inputs: the hidden text layer of each page with paragraph positions, or the pages
// rendered as PNG pictures for OCR when a document has no text layer.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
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
  std::string png;         // with the resolution it was drawn at (pHYs)
};
// The render box: VELLITH_DJVU_RENDER_PX when it is set and parses, else 2500, at most this.
inline constexpr std::uint64_t kMaxDjvuRenderPx = 5'000;
std::expected<std::vector<DjvuRenderedPage>, ConvertError> djvu_render_page(std::string_view bytes,
                                                                            const DjvuPageRange& range);

// One rendered page read through the picture road: its document (page 1 of its own), or the
// error that ends the conversion.
using DjvuPageConverter = std::function<std::expected<VellithDocument, ConvertError>(const DjvuRenderedPage&)>;

// The text layer when it has text; else, OCR allowed, the rendered pages, each through
// `convert_page` in page order, joined into one document with their own page numbers; else an
// empty document with a warning.
ReaderOutcome convert_djvu(const ConvertOptions& options, const ConvertSource& source,
                           const DjvuPageConverter& convert_page);

// The same with the converter's picture road (`pipeline_route`) for each page, which sets up
// a pipeline per page; the pipeline library's DjVu stage keeps one for all of them.
ReaderOutcome convert_djvu(ReaderContext& context);

}  // namespace vellith
