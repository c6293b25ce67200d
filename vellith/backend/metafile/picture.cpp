// Metafile pictures: the SVG of the renderer rasterised at its display size.
#include <algorithm>
#include <cmath>

#include "vellith/backend/metafile/metafile.h"
#include "vellith/backend/svg/canvas.h"

namespace vellith {

namespace {
// Turns a metafile into a PNG in two steps: metafile_to_svg_picture gets the SVG with its display
// size and rounds both sides to whole pixels from 1 to 2048, then render_svg_png parses that SVG
// and draws it at that size. A failure in either step gives an empty result.
std::uint32_t canvas_side(double v) { return std::uint32_t(std::clamp(std::round(v), 1.0, 2048.0)); }
}  // namespace

std::optional<Bytes> render_svg_png(std::string_view svg_text, std::uint32_t width, std::uint32_t height) {
  auto drawing = svg::parse_drawing(svg_text);
  if (!drawing) return std::nullopt;
  auto [w, h] = svg::drawing_size(**drawing);
  // The two ratios are separate, so the drawing may stretch unevenly to fill the bitmap; the 0.001
  // floor avoids dividing by zero.
  auto png = svg::draw_png(**drawing, width, height, width / std::max(w, 0.001), height / std::max(h, 0.001), false);
  if (!png) return std::nullopt;
  return std::move(*png);
}

std::optional<PictureImage> metafile_to_svg_picture(std::span<const std::uint8_t> bytes,
                                                    std::optional<std::pair<double, double>> size_hint) {
  auto svg = render_metafile_svg(bytes, size_hint);
  if (!svg) return std::nullopt;
  std::uint32_t w = canvas_side(svg->width), h = canvas_side(svg->height);
  auto png = render_svg_png(svg->svg, w, h);
  if (!png) return std::nullopt;
  PictureImage p;
  p.mimetype = "image/png";
  p.data = std::move(*png);
  p.width = w;
  p.height = h;
  p.dpi = 72;
  return p;
}

}  // namespace vellith
