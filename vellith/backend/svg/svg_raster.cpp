// SVG drawings as pictures for the image pipeline: drawn on white, the larger side 2048 pixels.
#include <fontconfig/fontconfig.h>

#include <cmath>
#include <cstdio>
#include <limits>

#include <fmt/format.h>

#include "vellith/backend/svg/canvas.h"
#include "vellith/backend/svg/svg.h"

namespace vellith {

namespace {
// Negative and NaN products fail r >= 1 and become 1. Huge ones saturate, because converting an
// out-of-range double to an integer is undefined; draw_png then refuses that side.
std::uint32_t side(float v, float scale) {
  double r = std::round(double(v) * double(scale));
  if (!(r >= 1)) return 1;
  if (r > double(std::numeric_limits<std::uint32_t>::max())) return std::numeric_limits<std::uint32_t>::max();
  return std::uint32_t(r);
}
}  // namespace

std::expected<std::string, ConvertError> svg_rasterize(std::string_view bytes) {
  if (!svg::system_fonts_present())
    std::fputs("vellith: warning: no system fonts found; SVG text will not rasterize\n", stderr);
  auto drawing = svg::parse_drawing(bytes);
  if (!drawing) return std::unexpected(ConvertError::parse("svg: " + drawing.error()));
  auto [dw, dh] = svg::drawing_size(**drawing);
  float w = float(dw), h = float(dh);
  float m = std::fmax(w, h);
  // A 1024 x 512 drawing gets scale 2 and a 2048 x 1024 canvas. The floor of 1 under the division
  // keeps a drawing of size zero from dividing by zero.
  float scale = 2048.0f / std::fmax(m, 1.0f);
  // At this floor a side of 1000000 units still needs 50000 pixels, which draw_png refuses as a
  // size failure.
  if (scale < 0.05f) scale = 0.05f;
  // A 100 x 50 drawing asks for 20.48, is held to 8 and becomes 800 x 400.
  if (scale > 8.0f) scale = 8.0f;
  std::uint32_t W = side(w, scale), H = side(h, scale);
  auto png = svg::draw_png(**drawing, W, H, scale, scale, true);
  if (!png) {
    switch (png.error().kind) {
      case svg::CanvasFailure::size:
        return std::unexpected(ConvertError::parse(fmt::format("svg: bad raster size {}x{}", W, H)));
      case svg::CanvasFailure::render: return std::unexpected(ConvertError::parse("svg: " + png.error().message));
      case svg::CanvasFailure::encode:
        return std::unexpected(ConvertError::parse("svg: png encode: " + png.error().message));
    }
  }
  return std::string(png->begin(), png->end());
}

void add_graphics_stages(ConverterStages& stages) { stages.svg_rasterize = svg_rasterize; }

}  // namespace vellith
