// Windows metafiles (WMF, with or without the placeable header, and EMF) drawn as SVG, and as the
// PNG picture the readers embed.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "vellith-core/document.h"

namespace vellith {

struct MetafileSvg {
  std::string svg;
  double width = 0, height = 0;  // display size, CSS pixels
};

// None when the bytes are not a metafile this renderer accepts, or it draws nothing. `size_hint`
// (CSS pixels) sizes a WMF without the placeable header.
std::optional<MetafileSvg> render_metafile_svg(std::span<const std::uint8_t> bytes,
                                               std::optional<std::pair<double, double>> size_hint);

// The metafile rasterised at its display size (each side 1 to 2048 pixels), as a PNG picture at
// 72 dpi; none when it cannot be rendered.
std::optional<PictureImage> metafile_to_svg_picture(std::span<const std::uint8_t> bytes,
                                                    std::optional<std::pair<double, double>> size_hint = std::nullopt);

// An SVG document rendered into an RGBA canvas of width x height pixels, stretched to fill it,
// encoded as PNG. The document is read from memory with no base location, so it can reach no
// file or network resource (only data: URIs). None when it does not parse or render.
std::optional<Bytes> render_svg_png(std::string_view svg, std::uint32_t width, std::uint32_t height);

}  // namespace vellith
